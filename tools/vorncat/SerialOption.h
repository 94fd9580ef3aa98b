#pragma once

#include "Args.h"
#include "Platform/ComService/ComService.h"

namespace vorncat {

// The serial line settings of the command line as the option a serial connect takes. The
// session copies them during Connect.
class SerialOption {
public:
    explicit SerialOption(const Args& args);
    Vorn::ComSessionOption* Get() { return &option; }

private:
    Vorn::ComSerialPortSessionOption option;
};

}  // namespace vorncat
