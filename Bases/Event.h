#pragma once

#include <string>

namespace Vorn {

class NamedObject;

// An event; named ones are shared by every process that uses the name, like Mutex.
// Set/Reset/Wait may be called from any thread; Create/Open/Close belong to the owner.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // manualReset: nonzero stays signalled from Set to Reset, 0 resets when a Wait returns
    // signalled. initialState: nonzero starts signalled. A null name makes a private event.
    // Nonzero on success.
    int Create(int manualReset, int initialState, const wchar_t* name);
    int Create(int manualReset, int initialState, const std::wstring& name) {
        return Create(manualReset, initialState, name.c_str());
    }
    int Open(const wchar_t* name);
    int Open(const std::wstring& name) { return Open(name.c_str()); }
    int IsOpened() const;
    void Close();

    int Set();
    int Reset();
    // Nonzero when signalled within the time; 0 ms only tests; 0xFFFFFFFF waits without limit.
    int Wait(unsigned int ms);

private:
    NamedObject* object_;
    int manualReset_;
};

}  // namespace Vorn
