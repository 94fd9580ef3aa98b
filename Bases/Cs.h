#pragma once

#if !defined(_WIN32)
#include <mutex>
#endif

namespace Vorn {

// A process-local critical section. The holding thread may take it again (recursive), as every
// caller in the library relies on. Const operations so that a const object can be locked.
class Cs {
public:
#if defined(_WIN32)
    Cs();
    ~Cs();
#else
    Cs() = default;
#endif
    Cs(const Cs&) = delete;
    Cs& operator=(const Cs&) = delete;

    void Lock() const;
    // Nonzero when taken; takes it only if no other thread holds it.
    int TryLock() const;
    void Unlock() const;

private:
#if defined(_WIN32)
    // A CRITICAL_SECTION, kept as bytes so that this header needs no system header.
    alignas(8) mutable unsigned char section_[40];
#else
    mutable std::recursive_mutex mutex_;
#endif
};

// Holds a Cs for its scope.
class CsLocker {
public:
    explicit CsLocker(const Cs& cs) : cs_(cs) { cs_.Lock(); }
    ~CsLocker() { cs_.Unlock(); }
    CsLocker(const CsLocker&) = delete;
    CsLocker& operator=(const CsLocker&) = delete;

private:
    const Cs& cs_;
};

}  // namespace Vorn
