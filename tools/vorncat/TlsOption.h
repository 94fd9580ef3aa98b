#pragma once

#include "Args.h"
#include "Platform/ComService/ComService.h"

namespace vorncat {

// The TLS settings of the command line (--cert, --key, --ca) as the option a net.tls:// connect
// or listener takes. On a listener, --ca asks every client for a certificate that leads to it.
class TlsOption {
public:
    TlsOption(const Args& args, bool listening);
    Vorn::ComSessionOption* Get() { return &option; }

private:
    Vorn::ComNetTlsSessionOption option;
};

}  // namespace vorncat
