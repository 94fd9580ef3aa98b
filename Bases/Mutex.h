#pragma once

#include <string>

namespace Vorn {

class NamedObject;

// A recursive mutex shared by every process that uses its name (the text is the application's;
// the layer maps it to a safe system name). A holder that dies passes it to the next waiter.
// One object holds at most one mutex; operations on one object are not thread-safe against
// Create/Open/Close of the same object, Lock/Unlock may be called from any thread.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Makes or joins the mutex of this name; a null name makes a private one. Nonzero on success.
    int Create(const wchar_t* name);
    int Create(const std::wstring& name) { return Create(name.c_str()); }
    // Joins an existing mutex; fails when nobody holds one of this name. Nonzero on success.
    int Open(const wchar_t* name);
    int Open(const std::wstring& name) { return Open(name.c_str()); }
    int IsOpened() const;
    void Close();

    // ms: 0 only tries, 0xFFFFFFFF waits without limit. Nonzero when held within the time.
    int Lock(unsigned int ms = 0xFFFFFFFF);
    int Unlock();

private:
    NamedObject* object_;
};

// Holds a Mutex for its scope, waiting as long as needed.
class MutexLocker {
public:
    explicit MutexLocker(Mutex& mutex) : mutex_(mutex), held_(mutex.Lock(0xFFFFFFFF)) {}
    ~MutexLocker() {
        if (held_) mutex_.Unlock();
    }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex& mutex_;
    int held_;
};

}  // namespace Vorn
