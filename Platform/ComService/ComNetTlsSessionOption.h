#pragma once

#include <string>

#include "Platform/ComService/ComNetTcpSessionOption.h"

namespace Vorn {

// Option of a TLS ("net.tls://") connect, and of a TLS listener (see SetListenerSessionOption):
// the files of the certificates and what to check of the peer's, beside every TCP setting of the
// base. Files are read when the option is used (Connect, SetListenerSessionOption), so the option
// may go once that call has returned. Certificates and keys are PEM files; a key must not be
// protected by a password. Neither the key nor its file's contents are ever logged.
//
// A client without this option verifies the server against the system's trusted certificates
// and checks that the server's certificate names the host it connected to.
class VORN_COMSERVICE_API ComNetTlsSessionOption : public ComNetTcpSessionOption {
public:
    // No files, the peer verified, the connect's host checked, no client certificate required.
    ComNetTlsSessionOption();
    ComNetTlsSessionOption(const ComNetTlsSessionOption& other);
    ComNetTlsSessionOption& operator=(const ComNetTlsSessionOption& other);

    // This end's certificate chain and private key: required of a listener, and of a client
    // whose server asks for one (mutual TLS).
    std::wstring GetCertificateFile();
    void SetCertificateFile(const std::wstring& path);
    std::wstring GetPrivateKeyFile();
    void SetPrivateKeyFile(const std::wstring& path);
    // The certificates the peer's must lead to. Empty: the system's trusted certificates.
    std::wstring GetCaFile();
    void SetCaFile(const std::wstring& path);
    // A client: whether the server's certificate is verified (and its name checked). Off is for
    // tests against a peer without a certificate one could verify; it protects against nothing.
    bool GetVerifyPeer();
    void SetVerifyPeer(bool on);
    // A client: the name the server's certificate must carry. Empty: the host given to Connect.
    std::wstring GetHostName();
    void SetHostName(const std::wstring& name);
    // A listener: clients must present a certificate that leads to the CA file (mutual TLS).
    bool GetRequireClientCertificate();
    void SetRequireClientCertificate(bool on);

private:
    std::wstring certificateFile;
    std::wstring privateKeyFile;
    std::wstring caFile;
    bool verifyPeer;
    std::wstring hostName;
    bool requireClientCertificate;
};

}  // namespace Vorn
