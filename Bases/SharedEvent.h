#pragma once

namespace Vorn {

// A manual-reset event that lives inside a shared block (placement-constructed with Init), keyed
// by the memory it sits in, so that it wakes waiters whichever address the block is mapped at, in
// this process or another. Holds no lock, so a waiter that dies leaves nobody blocked.
class SharedEvent {
public:
    SharedEvent() = delete;
    SharedEvent(const SharedEvent&) = delete;
    SharedEvent& operator=(const SharedEvent&) = delete;

    // Constructs a clear event in the memory at `place` (at least Size() bytes, 4-byte aligned).
    static void Init(void* place);
    static constexpr unsigned Size() { return 8; }

    static SharedEvent* At(void* place) { return static_cast<SharedEvent*>(place); }

    void Set();
    void Reset();
    // Nonzero when the event is set, or was set during the wait (even if reset since).
    // 0 ms only tests; 0xFFFFFFFF waits without limit.
    int Wait(unsigned int ms);
};

}  // namespace Vorn
