/*
 * Copies the TLS arguments, widened, into the library's option; the connecting side never sets the
 * client certificate requirement.
 */
#include "TlsOption.h"

#include "WideText.h"

namespace vorncat {

TlsOption::TlsOption(const Args& args, bool listening) {
    option.SetCertificateFile(Widen(args.cert));
    option.SetPrivateKeyFile(Widen(args.key));
    option.SetCaFile(Widen(args.ca));
    option.SetRequireClientCertificate(listening && !args.ca.empty());
}

}  // namespace vorncat
