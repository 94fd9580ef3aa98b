#pragma once

namespace Vorn {

// A recursive lock that lives inside a shared block (placement-constructed with Init). It works
// whichever address the block is mapped at, in this process or another, a holder that died
// passes it to the next taker, and bytes another process writes into it never crash this one.
// Not copyable; the block's creator calls Init once, every user then calls Lock/TryLock/Unlock on
// the object in the block; Destroy only when nobody uses it.
class SharedCs {
public:
    SharedCs() = delete;
    SharedCs(const SharedCs&) = delete;
    SharedCs& operator=(const SharedCs&) = delete;

    // Constructs the lock in the memory at `place` (at least Size() bytes, 4-byte aligned).
    // Nonzero on success.
    static int Init(void* place);
    static void Destroy(void* place);
    static constexpr unsigned Size() { return 8; }

    static SharedCs* At(void* place) { return static_cast<SharedCs*>(place); }

    // ms: 0 only tries, 0xFFFFFFFF waits without limit. Nonzero when held.
    int Lock(unsigned int ms = 0xFFFFFFFF);
    int TryLock() { return Lock(0); }
    void Unlock();
};

}  // namespace Vorn
