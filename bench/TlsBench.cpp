// vorntlsbench: what encryption costs. The library's TCP and TLS transports on loopback, side by
// side: one-way throughput (64 B, 1 KiB, 64 KiB, 1 MiB), the round trip of one Send (64 B,
// 1 KiB), and the round trip of a request sent as two Sends (a header, then the body) that the
// peer answers with one, which no-delay keeps as fast as the one-Send trip. The certificates are
// made for the run with the openssl tool in a temporary folder and removed afterwards.
//
// Usage: vorntlsbench [--seconds S]   (each case measured for S seconds, default 1)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ComService/ComService.h"
#include "common/RawBytesObserver.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kTcp = 4;
const int kTls = 8;
const Vorn::uint64 kMostPending = 8u << 20;
const Clock::duration kBound = std::chrono::seconds(10);

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA and a server certificate for 127.0.0.1 that it signed, in a folder of the run's own.
class Certificates {
public:
    Certificates() {
        char pattern[] = "/tmp/vorn-tlsbench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder = pattern;
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::ofstream(folder + "/server.ext") << "subjectAltName=IP:127.0.0.1\n";
        made = Shell("openssl req -x509" + ec + " -keyout " + folder + "/ca.key -out " + Ca() +
                     " -days 1 -subj /CN=vorntlsbench-CA") &&
               Shell("openssl req -new" + ec + " -keyout " + Key() + " -out " + folder +
                     "/server.csr -subj /CN=127.0.0.1") &&
               Shell("openssl x509 -req -in " + folder + "/server.csr -CA " + Ca() + " -CAkey " +
                     folder + "/ca.key -CAcreateserial -days 1 -extfile " + folder +
                     "/server.ext -out " + Certificate());
    }
    ~Certificates() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    bool Made() const { return made; }
    std::string Ca() const { return folder + "/ca.pem"; }
    std::string Certificate() const { return folder + "/server.pem"; }
    std::string Key() const { return folder + "/server.key"; }

private:
    std::string folder;
    bool made = false;
};

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A service with a listener and a client session connected to it. The server end either counts
// what arrives or answers every `echoSize` bytes with as many; the client end counts what comes
// back. The buffers sent are the link's own and live as long as it.
class Link : public VornTools::RawBytesObserver {
public:
    Link(int linkType, const Certificates& certificates, std::size_t echo)
        : type(linkType), echoSize(echo), payload(std::max<std::size_t>(echo, 1 << 20), 'x') {
        if (Vorn::CreateComService(service) != 0) return;
        service->SetObserver(this);
        service->AddIoService(type);
        const std::wstring address = L"127.0.0.1:0";
        Vorn::ComNetTlsSessionOption tls;
        tls.SetCertificateFile(Wide(certificates.Certificate()));
        tls.SetPrivateKeyFile(Wide(certificates.Key()));
        tls.SetCaFile(Wide(certificates.Ca()));
        if (service->AddListener(type, address) != 0) return;
        if (type == kTls && Vorn::SetListenerSessionOption(service, type, address, &tls) != 0)
            return;
        if (service->Start() != 0) return;
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, kBound, [&] { return port != 0; })) return;
        guard.unlock();
        Vorn::uint64 id = 0;
        if (service->Connect(type, L"127.0.0.1", std::to_wstring(port), &id,
                             type == kTls ? &tls : nullptr) != 0)
            return;
        guard.lock();
        ready = changed.wait_for(guard, kBound, [&] { return client != 0 && server != 0; });
    }
    ~Link() {
        if (service != nullptr) Vorn::DestroyComService(service);
    }
    bool Ready() const { return ready; }

    // Bytes per second from the server end to the client end in messages of `size`.
    double Throughput(std::size_t size, double seconds) {
        const Clock::time_point start = Clock::now();
        const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(seconds));
        const Vorn::uint64 before = Received();
        while (Clock::now() < end) {
            if (service->GetPendingSendBytes(server) > kMostPending) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            if (service->Send(server, payload.data(), size) != 0) return 0;
        }
        const double bytes = double(Received() - before);
        return bytes / std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The median round trip in microseconds of a request of `echoSize` bytes sent in `pieces`
    // Sends; 0 when an answer did not come.
    double RoundTrip(int pieces, double seconds) {
        std::vector<double> samples;
        const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds));
        const std::size_t header = pieces == 1 ? echoSize : std::min<std::size_t>(16, echoSize / 2);
        for (int trip = -100; Clock::now() < end || trip < 0; ++trip) {
            const Vorn::uint64 expected = Received() + echoSize;
            const Clock::time_point sent = Clock::now();
            if (service->Send(client, payload.data(), header) != 0) return 0;
            if (header < echoSize &&
                service->Send(client, payload.data() + header, echoSize - header) != 0)
                return 0;
            std::unique_lock<std::mutex> guard(lock);
            if (!changed.wait_for(guard, kBound, [&] { return clientBytes >= expected; })) return 0;
            if (trip >= 0)
                samples.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        std::sort(samples.begin(), samples.end());
        return samples.empty() ? 0 : samples[samples.size() / 2];
    }

    int OnListenStarted(Vorn::ComService*, int, const std::wstring& reported) override {
        std::lock_guard<std::mutex> guard(lock);
        port = static_cast<unsigned short>(std::stoul(reported.substr(reported.rfind(L':') + 1)));
        changed.notify_all();
        return 0;
    }
    int OnSessionAccepted(Vorn::ComService*, int, const std::wstring&,
                          const Vorn::uint64& id) override {
        std::lock_guard<std::mutex> guard(lock);
        server = id;
        changed.notify_all();
        return 0;
    }
    int OnSessionConnected(Vorn::ComService*, const Vorn::uint64& id) override {
        std::lock_guard<std::mutex> guard(lock);
        client = id;
        changed.notify_all();
        return 0;
    }
    int OnSessionDisconnected(Vorn::ComService*, const Vorn::uint64&, int) override { return 0; }
    int OnDataReceived(Vorn::ComService*, const Vorn::uint64& id, unsigned char*,
                       Vorn::uint64 size) override {
        std::size_t answers = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (id == client) {
                clientBytes += size;
                changed.notify_all();
                return 0;
            }
            serverBytes += size;
            answers = static_cast<std::size_t>(serverBytes / echoSize);
            serverBytes %= echoSize;
        }
        // On the run thread: the answer is sent from there, as a server would.
        for (std::size_t i = 0; i < answers; ++i) service->Send(server, payload.data(), echoSize);
        return 0;
    }
    int OnSessionSent(Vorn::ComService*, const Vorn::uint64&, unsigned char*, Vorn::uint64,
                      Vorn::uint64) override {
        return 0;
    }
    int OnSessionSendCanceled(Vorn::ComService*, const Vorn::uint64&, unsigned char*, Vorn::uint64,
                              Vorn::uint64) override {
        return 0;
    }

private:
    Vorn::uint64 Received() {
        std::lock_guard<std::mutex> guard(lock);
        return clientBytes;
    }

    const int type;
    const std::size_t echoSize;
    std::vector<unsigned char> payload;
    Vorn::ComService* service = nullptr;
    std::mutex lock;  // guards the fields below
    std::condition_variable changed;
    unsigned short port = 0;
    Vorn::uint64 client = 0;
    Vorn::uint64 server = 0;
    Vorn::uint64 clientBytes = 0;
    Vorn::uint64 serverBytes = 0;
    bool ready = false;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1;
    if (argc == 3 && std::string(argv[1]) == "--seconds") seconds = std::atof(argv[2]);
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: vorntlsbench [--seconds S]\n");
        return 2;
    }
    Certificates certificates;
    if (!certificates.Made()) {
        std::fprintf(stderr, "vorntlsbench: certificates could not be made (openssl missing?)\n");
        return 1;
    }
    std::printf("| Case | Size | net.tcp:// | net.tls:// |\n|---|---|---|---|\n");
    for (std::size_t size : {64u, 1024u, 65536u, 1048576u}) {
        double figures[2];
        for (int i = 0; i < 2; ++i) {
            Link link(i == 0 ? kTcp : kTls, certificates, 1);
            figures[i] = link.Ready() ? link.Throughput(size, seconds) / 1e6 : 0;
        }
        std::printf("| throughput one way, MB/s | %zu B | %.1f | %.1f |\n", size, figures[0],
                    figures[1]);
    }
    for (int pieces : {1, 2}) {
        for (std::size_t size : {64u, 1024u}) {
            double figures[2];
            for (int i = 0; i < 2; ++i) {
                Link link(i == 0 ? kTcp : kTls, certificates, size);
                figures[i] = link.Ready() ? link.RoundTrip(pieces, seconds) : 0;
            }
            std::printf("| round trip, %s, median µs | %zu B | %.1f | %.1f |\n",
                        pieces == 1 ? "one Send" : "two Sends (header, body)", size, figures[0],
                        figures[1]);
        }
    }
    return 0;
}
