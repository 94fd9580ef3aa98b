/*
 * Makes a short-lived CA and a server certificate by running three openssl commands in a fresh
 * temporary folder; the third signs with what the first two wrote. The folder's name is kept only
 * when all three succeed, so a non-empty name stands for a complete set, which the destructor
 * removes.
 */
#include "Certificates.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace VornBench {

namespace {

// Success is exit status 0; the tool's output is dropped because standard output carries the
// case's result line.
bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

Certificates::Certificates() {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/vornbench-tls-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    const std::string made = pattern;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string request = made + "/server.csr";
    const std::string extensions = made + "/server.ext";
    // The temporary stream closes at the end of this statement, so the text is on file before
    // openssl reads it.
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\n";
    const bool signedAll = Shell("openssl req -x509" + ec + " -keyout " + made + "/ca.key -out " +
                                 CaFile(made) + " -days 1 -subj /CN=vornbench-CA") &&
                           Shell("openssl req -new" + ec + " -keyout " + KeyFile(made) + " -out " +
                                 request + " -subj /CN=127.0.0.1") &&
                           Shell("openssl x509 -req -in " + request + " -CA " + CaFile(made) +
                                 " -CAkey " + made + "/ca.key -CAcreateserial -days 1 -extfile " +
                                 extensions + " -out " + CertificateFile(made));
    // Taking an error code keeps a failed removal from throwing.
    std::error_code ignored;
    if (signedAll)
        folder = made;
    else
        std::filesystem::remove_all(made, ignored);
}

Certificates::~Certificates() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

std::string Certificates::CaFile(const std::string& directory) { return directory + "/ca.pem"; }

std::string Certificates::CertificateFile(const std::string& directory) {
    return directory + "/server.pem";
}

std::string Certificates::KeyFile(const std::string& directory) {
    return directory + "/server.key";
}

}  // namespace VornBench
