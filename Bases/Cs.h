#pragma once

#include <mutex>

namespace Vorn {

// A process-local critical section. The holding thread may take it again (recursive), as every
// caller in the library relies on. Const operations so that a const object can be locked.
class Cs {
public:
    Cs() = default;
    Cs(const Cs&) = delete;
    Cs& operator=(const Cs&) = delete;

    void Lock() const;
    // Nonzero when taken; takes it only if no other thread holds it.
    int TryLock() const;
    void Unlock() const;

private:
    mutable std::recursive_mutex mutex_;
};

// Holds a Cs for its scope.
class CsLocker {
public:
    explicit CsLocker(const Cs& cs);
    ~CsLocker();
    CsLocker(const CsLocker&) = delete;
    CsLocker& operator=(const CsLocker&) = delete;

private:
    const Cs& cs_;
};

}  // namespace Vorn
