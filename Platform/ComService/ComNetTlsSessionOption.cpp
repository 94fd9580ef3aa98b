/*
 * Stores the TLS settings as paths, a name and flags on top of the TCP ones. No file is opened
 * here, so a wrong path goes unnoticed until the option is used.
 */
#include "Platform/ComService/ComNetTlsSessionOption.h"

namespace Vorn {

// Verification starts on, so a client gives it up only by an explicit SetVerifyPeer(false). The
// paths and the host name start empty through their own constructors.
ComNetTlsSessionOption::ComNetTlsSessionOption()
    : verifyPeer(true), requireClientCertificate(false) {}

ComNetTlsSessionOption::ComNetTlsSessionOption(const ComNetTlsSessionOption& other) = default;

ComNetTlsSessionOption& ComNetTlsSessionOption::operator=(const ComNetTlsSessionOption& other) =
    default;

std::wstring ComNetTlsSessionOption::GetCertificateFile() { return certificateFile; }
// Independent of the private key: replacing a certificate and key pair takes both setters, before
// the option is used.
void ComNetTlsSessionOption::SetCertificateFile(const std::wstring& path) {
    certificateFile = path;
}

std::wstring ComNetTlsSessionOption::GetPrivateKeyFile() { return privateKeyFile; }
void ComNetTlsSessionOption::SetPrivateKeyFile(const std::wstring& path) { privateKeyFile = path; }

std::wstring ComNetTlsSessionOption::GetCaFile() { return caFile; }
void ComNetTlsSessionOption::SetCaFile(const std::wstring& path) { caFile = path; }

bool ComNetTlsSessionOption::GetVerifyPeer() { return verifyPeer; }
void ComNetTlsSessionOption::SetVerifyPeer(bool on) { verifyPeer = on; }

std::wstring ComNetTlsSessionOption::GetHostName() { return hostName; }
void ComNetTlsSessionOption::SetHostName(const std::wstring& name) { hostName = name; }

bool ComNetTlsSessionOption::GetRequireClientCertificate() { return requireClientCertificate; }
void ComNetTlsSessionOption::SetRequireClientCertificate(bool on) { requireClientCertificate = on; }

}  // namespace Vorn
