#pragma once

#include <string>

namespace VornBench {

// The certificates of a TLS case, made for it with the openssl tool in a temporary folder of
// their own and removed with the object: a CA, and a certificate for 127.0.0.1 that the CA
// signed, with its key. Both ends of the case use the one certificate (the listener presents it,
// the client verifies it against the CA), so no key is ever kept past the case.
class Certificates {
public:
    Certificates();
    ~Certificates();
    Certificates(const Certificates&) = delete;
    Certificates& operator=(const Certificates&) = delete;

    // The folder, or empty when the certificates could not be made.
    const std::string& Folder() const { return folder; }

    // The files in `directory`, a folder that such an object made.
    static std::string CaFile(const std::string& directory);
    static std::string CertificateFile(const std::string& directory);
    static std::string KeyFile(const std::string& directory);

private:
    std::string folder;
};

}  // namespace VornBench
