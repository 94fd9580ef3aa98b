#pragma once

namespace Vorn {

class ComSessionOption;

// A listener whose accepted sessions take their settings from an option that the application
// gives the listener (SetListenerSessionOption). The listener copies what it needs; the option
// stays the caller's.
class ComAcceptOptionTaker {
public:
    // Control thread. 0; 104 when the listener cannot use an option of this class. Applies to the
    // connections accepted from the next accept on.
    virtual int SetAcceptOption(ComSessionOption* option) = 0;

protected:
    ~ComAcceptOptionTaker() = default;
};

}  // namespace Vorn
