// Reads a serial port and prints what arrives, until Ctrl-C or until the port goes away.
//
// Run:   serial_reader DEVICE [BAUD]        e.g. serial_reader ttyUSB0 9600
//   DEVICE is looked up under /dev/ unless it begins with '/'. The line is 8 data bits, no
//   parity, one stop bit, no flow control.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Platform/ComService/ComService.h"

namespace {

const int serial = Vorn::ComTransport::Serial;

std::atomic<bool> finished{false};

// Every call comes on the serial transport's one run thread.
class Reader : public Vorn::ComServiceObserverBase {
public:
    int OnSessionConnected(Vorn::ComService*, const Vorn::uint64&) override {
        std::fprintf(stderr, "port open\n");
        opened = true;
        return 0;
    }
    // Also the answer to a port that could not be opened (missing, busy, refused settings);
    // a closed port may report it more than once.
    int OnSessionDisconnected(Vorn::ComService*, const Vorn::uint64&, int status) override {
        if (!finished.exchange(true)) {
            std::fprintf(stderr, "%s (session %s)\n",
                         opened ? "port closed" : "cannot open the port",
                         Vorn::ComStatusText(status).c_str());
        }
        return 0;
    }
    // Bytes come in whatever chunks the device delivers; they are valid during the call only.
    int OnDataReceived(Vorn::ComService*, const Vorn::uint64&, unsigned char* data,
                       Vorn::uint64 size) override {
        std::fwrite(data, 1, size, stdout);
        std::fflush(stdout);
        return 0;
    }
    // The other events keep the defaults, which do nothing: this program sends nothing, so no
    // buffer ever comes back, and adds no parser, so no message is made.

    bool Opened() const { return opened; }

private:
    std::atomic<bool> opened{false};
};

void OnSignal(int) { finished = true; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: serial_reader DEVICE [BAUD]\n");
        return 2;
    }
    std::wstring device;
    if (Vorn::Utf8ToWide(argv[1], device) != Vorn::ComResult::Ok) {
        std::fprintf(stderr, "the device name is not UTF-8\n");
        return 2;
    }
    unsigned int baud =
        argc > 2 ? static_cast<unsigned int>(std::strtoul(argv[2], nullptr, 10)) : 115200;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    Reader reader;
    Vorn::ComService* service = nullptr;
    if (Vorn::CreateComService(service) != 0) return 1;
    service->Initialize();
    service->SetObserver(&reader);
    service->AddIoService(serial);

    // A serial connect needs this option; the session copies the settings during Connect, so
    // the option may go right after it. The default baud rate 0 would not work: set it.
    Vorn::ComSerialPortSessionOption line;
    line.SetBauRate(baud);
    line.SetCharacterSize(8);
    line.SetParity(Vorn::ComSerialParity::None);
    line.SetStopBits(Vorn::ComSerialStopBits::One);
    line.SetFlowControl(Vorn::ComSerialFlowControl::None);

    // The host text is not used; the port text names the device. The port opens on the
    // transport's thread: success arrives as OnSessionConnected, failure as a disconnect.
    Vorn::uint64 id = 0;
    int result = service->Connect(serial, L"", device, &id, &line);
    if (result != Vorn::ComResult::Ok) {
        std::fprintf(stderr, "connect refused: %s\n", Vorn::ComResultText(result).c_str());
        Vorn::DestroyComService(service);
        return 1;
    }
    // Ctrl-C (the signal handler) or the port's end (the observer) sets the flag.
    while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    service->CloseSession(id);
    Vorn::DestroyComService(service);
    return reader.Opened() ? 0 : 1;
}
