#pragma once

// What the TLS tests need of the outside: certificates made for the test in a folder of its own
// (removed afterwards; no key is ever kept), and OpenSSL's own client and server as peers.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/ComService/Support/Waits.h"

namespace Vorn {
namespace TlsTest {

inline bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool HasOpenssl() { return Shell("openssl version"); }

// A CA, and certificates it signed: "server" (localhost and 127.0.0.1), "expired" (the same
// names, no longer valid), "client"; each with its key. Path("server") is the certificate,
// Key("server") its key.
class Certificates {
public:
    Certificates() {
        char pattern[] = "/tmp/vorn-tls-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder = pattern;
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        made = Shell("openssl req -x509" + ec + " -keyout " + Key("ca") + " -out " + Path("ca") +
                     " -days 2 -subj /CN=Vorn-Test-CA") &&
               Sign("server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", 2) &&
               Sign("expired", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", -1) &&
               Sign("client", "vorn-test-client", "extendedKeyUsage=clientAuth", 2);
    }
    ~Certificates() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    bool Made() const { return made; }
    std::string Path(const std::string& name) const { return folder + "/" + name + ".pem"; }
    std::string Key(const std::string& name) const { return folder + "/" + name + ".key"; }

private:
    bool Sign(const std::string& name, const std::string& commonName, const std::string& extension,
              int days) {
        const std::string request = folder + "/" + name + ".csr";
        const std::string extensions = folder + "/" + name + ".ext";
        return Shell(
                   "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                   " -keyout " +
                   Key(name) + " -out " + request + " -subj /CN=" + commonName) &&
               WriteFile(extensions, extension + "\n") &&
               Shell("openssl x509 -req -in " + request + " -CA " + Path("ca") + " -CAkey " +
                     Key("ca") + " -CAcreateserial -days " + std::to_string(days) + " -extfile " +
                     extensions + " -out " + Path(name));
    }

    static bool WriteFile(const std::string& path, const std::string& text) {
        std::ofstream file(path);
        file << text;
        return static_cast<bool>(file);
    }

    std::string folder;
    bool made = false;
};

// `openssl` run with the given arguments: its standard input a pipe of ours, its output and
// errors read back. Killed and reaped when the object goes; every wait has a deadline.
class OpensslPeer {
public:
    explicit OpensslPeer(const std::vector<std::string>& arguments) {
        int in[2];
        int out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        std::vector<std::string> all{"openssl"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            execvp("openssl", argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input = in[1];
        reports = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~OpensslPeer() {
        if (input >= 0) close(input);
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (reports >= 0) close(reports);
    }

    bool Started() const { return pid > 0; }
    void Write(const std::string& text) {
        if (input >= 0 && write(input, text.data(), text.size()) < 0) return;
    }
    // Reads until the output holds `text`; false at the bound or at the end of the output.
    bool AwaitOutput(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + Testing::kBound;
        while (output.find(text) == std::string::npos) {
            if (!ReadSome(deadline)) return false;
        }
        return true;
    }
    // Waits for the end of its output and then for its exit; its code, or -1 at the bound.
    int AwaitExit() {
        const auto deadline = std::chrono::steady_clock::now() + Testing::kBound;
        while (ReadSome(deadline)) {
        }
        int status = 0;
        if (!Testing::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
        ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& Output() const { return output; }

private:
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{reports, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
        char chunk[4096];
        const ssize_t got = read(reports, chunk, sizeof chunk);
        if (got <= 0) return false;
        output.append(chunk, static_cast<size_t>(got));
        return true;
    }

    pid_t pid = -1;
    int input = -1;
    int reports = -1;
    bool ended = false;
    std::string output;
};

}  // namespace TlsTest
}  // namespace Vorn
