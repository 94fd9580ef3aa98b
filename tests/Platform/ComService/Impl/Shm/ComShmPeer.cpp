// The other process of the shared-memory tests. It runs one session of the transport (or plays a
// listener or client by hand), reports what happens as lines on stdout and takes commands as
// lines on stdin: "close" closes the session, "quit" (or the end of stdin) ends the process.
//
//   ComShmPeer listen ADDRESS MODE [ARG]    listens and runs MODE on the accepted session
//   ComShmPeer connect ADDRESS MODE [ARG]   connects and runs MODE on the session
//   ComShmPeer request ADDRESS              places a connect request and makes no channel
//   ComShmPeer fake-listen ADDRESS          publishes an accepting block without a thread
//   ComShmPeer hold-lock ADDRESS ROLE       takes the channel lock of ROLE (Server or Client)
//                                           and holds it until it quits
//   ComShmPeer signal ADDRESS               sets the listener's event about every millisecond
//
// Modes: hold (nothing), echo (sends back what arrives), stream N (sends N pattern bytes and
// checks N arriving ones), hostile-own FIELD and hostile-peer FIELD (on the command "attack",
// writes nonsense into the header of its own ring, or of the partner's ring; otherwise as hold).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/Process.h"
#include "Bases/Shm.h"
#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/Shm/ComShmIoService.h"
#include "Platform/ComService/Impl/Shm/ComShmListener.h"
#include "Platform/ComService/Impl/Shm/ComShmNames.h"
#include "Platform/ComService/Impl/Shm/ComShmRendezvous.h"
#include "Platform/ComService/Support/Pattern.h"

namespace {

using namespace Vorn;

std::mutex printLock;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> guard(printLock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

const uint64 ChunkSize = 1 << 20;
const std::size_t Window = 4;

void Put(unsigned char* memory, std::size_t offset, uint64 value) {
    std::memcpy(memory + offset, &value, sizeof value);
}

// Writes nonsense into the header of the ring at `memory` (a block of `size` bytes). Each kind
// also claims bytes, so that a reader that trusted the header would leave the block.
void Corrupt(unsigned char* memory, uint64 size, const std::string& field) {
    const std::size_t capacityAt = 8, countAt = 24, writeAt = 32, readAt = 40;
    if (field == "count") {
        Put(memory, countAt, size);  // above capacity - 48
    } else if (field == "read-offset") {
        Put(memory, readAt, size + 4096);
        Put(memory, countAt, 100);
    } else if (field == "write-offset") {
        Put(memory, writeAt, 7);
        Put(memory, countAt, 100);
    } else if (field == "capacity") {
        Put(memory, capacityAt, size * 16);
        Put(memory, countAt, size * 8);
    } else {
        std::memset(memory, 0xFF, 48);
    }
}

class Peer : public ComSessionObserver, public ComListenerObserver {
public:
    Peer(const std::wstring& value, const std::string& how, uint64 count)
        : service(3), address(value), mode(how), amount(count) {}

    int Listen() {
        service.CreateListener(listener);
        listener->SetObserver(this);
        const int result = listener->StartListen(address);
        Say("LISTEN " + std::to_string(result));
        return result;
    }

    int Connect() {
        boost::shared_ptr<ComSession> made;
        service.CreateSession(made, nullptr);
        made->SetObserver(this);
        {
            std::lock_guard<std::mutex> guard(lock);
            session = made;
        }
        const int result = made->Connect(L"", address, nullptr);
        Say("CONNECT " + std::to_string(result));
        return result;
    }

    void Command(const std::string& line) {
        if (line == "close") {
            boost::shared_ptr<ComSession> current = Current();
            if (current) current->Close();
        } else if (line == "attack") {
            Attack();
        }
    }

    void Finish() {
        if (listener) listener->StopListen();
        boost::shared_ptr<ComSession> current = Current();
        if (current) current->Close();
        service.Stop();
        std::lock_guard<std::mutex> guard(lock);
        session.reset();
        for (auto& held : buffers) delete[] held.first;
        buffers.clear();
    }

    int OnListenStarted(ComListener*) override { return 0; }
    int OnListenStopped(ComListener*) override { return 0; }
    int OnSessionAccepted(ComListener*, boost::shared_ptr<ComSession> accepted) override {
        accepted->SetObserver(this);
        {
            std::lock_guard<std::mutex> guard(lock);
            session = accepted;
        }
        Say("ACCEPTED");
        return 0;
    }

    int OnSessionConnected(boost::shared_ptr<ComSession> connected) override {
        Say("CONNECTED");
        if (mode == "stream") {
            for (std::size_t k = 0; k < Window; ++k) SendNext(connected);
        }
        return 0;
    }

    int OnSessionDisconnected(boost::shared_ptr<ComSession> ended) override {
        Say("DISCONNECTED " + std::to_string(ended->GetStatus()) + " " +
            std::to_string(checker.count) + " " + (checker.intact ? "intact" : "broken") + " " +
            std::to_string(writtenTotal));
        return 0;
    }

    int OnSessionReceived(boost::shared_ptr<ComSession> from, unsigned char* data,
                          uint64 size) override {
        if (mode == "echo") {
            unsigned char* copy = new unsigned char[size];
            std::memcpy(copy, data, size);
            Hold(copy, size);
            if (from->Send(copy, size) != 0) Drop(copy);
            return 0;
        }
        checker.Add(data, size);
        if (mode == "stream" && checker.count == amount) {
            Say("RECEIVED " + std::to_string(checker.count) + " " +
                (checker.intact ? "intact" : "broken"));
        }
        return 0;
    }

    int OnSessionSent(const boost::shared_ptr<ComSession>& to, unsigned char* data, uint64,
                      uint64 written) override {
        Done(data, written);
        if (mode == "stream") {
            SendNext(to);
            if (sentTotal == amount) Say("SENT " + std::to_string(sentTotal));
        }
        return 0;
    }

    int OnSessionSendCanceled(const boost::shared_ptr<ComSession>&, unsigned char* data, uint64,
                              uint64 written) override {
        Done(data, written);
        return 0;
    }

private:
    boost::shared_ptr<ComSession> Current() {
        std::lock_guard<std::mutex> guard(lock);
        return session;
    }

    void Hold(unsigned char* data, uint64 size) {
        std::lock_guard<std::mutex> guard(lock);
        buffers[data] = size;
    }

    void Drop(unsigned char* data) {
        std::lock_guard<std::mutex> guard(lock);
        buffers.erase(data);
        delete[] data;
    }

    void Done(unsigned char* data, uint64 written) {
        {
            std::lock_guard<std::mutex> guard(lock);
            writtenTotal += written;
            const auto found = buffers.find(data);
            if (found != buffers.end() && written == found->second) sentTotal += written;
        }
        Drop(data);
    }

    // OnSessionConnected and OnSessionSent call it on different threads. `sendOrder` keeps the
    // Sends in the order of their offsets, so that the stream arrives in order; it is recursive
    // for a report of a finished Send that comes inside the Send.
    void SendNext(const boost::shared_ptr<ComSession>& to) {
        std::lock_guard<std::recursive_mutex> ordered(sendOrder);
        uint64 from = 0;
        uint64 size = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (nextOffset >= amount) return;
            from = nextOffset;
            size = std::min(ChunkSize, amount - nextOffset);
            nextOffset += size;
        }
        std::vector<unsigned char> bytes = Testing::Pattern(from, size);
        unsigned char* data = new unsigned char[size];
        std::memcpy(data, bytes.data(), size);
        Hold(data, size);
        if (to->Send(data, size) != 0) Drop(data);
    }

    void Attack() {
        const bool server = listener != nullptr;
        const bool ownRing = mode == "hostile-own";
        const ComShmNames::Role target =
            (server == ownRing) ? ComShmNames::Server : ComShmNames::Client;
        Shm block;
        Event dataEvent;
        void* memory = nullptr;
        if (block.Open(ComShmNames::ChannelBlock(address, target), 0) != 0) memory = block.Map();
        if (memory == nullptr || dataEvent.Open(ComShmNames::ChannelEvent(address, target)) == 0) {
            Say("ATTACK-FAILED");
            return;
        }
        Corrupt(static_cast<unsigned char*>(memory), block.GetSize(), field);
        block.Unmap(memory);
        dataEvent.Set();
        Say("ATTACKED");
    }

public:
    std::string field;

private:
    ComShmIoService service;
    std::wstring address;
    std::string mode;
    uint64 amount;
    boost::shared_ptr<ComListener> listener;

    std::recursive_mutex sendOrder;  // held from an offset's reservation to its Send
    std::mutex lock;                 // guards session, buffers and the counters below
    boost::shared_ptr<ComSession> session;
    std::map<unsigned char*, uint64> buffers;
    uint64 nextOffset = 0;
    uint64 sentTotal = 0;
    uint64 writtenTotal = 0;
    Testing::PatternChecker checker;  // receive chain only
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string action = argv[1];
    const std::wstring address = mbs_to_tcs(argv[2], std::locale());
    const std::string mode = argc > 3 ? argv[3] : "hold";
    const std::string arg = argc > 4 ? argv[4] : "";
    std::string line;

    if (action == "request" || action == "fake-listen") {
        ComShmRendezvous rendezvous;
        const bool opened =
            action == "request" ? rendezvous.Open(address) != 0 : rendezvous.Create(address) != 0;
        bool done = false;
        const std::uint32_t self = GetProcessId();
        if (opened) {
            Event& event = rendezvous.GetEvent();
            rendezvous.Update(5000, [&](ComShmRendezvous::Fields& fields) {
                if (action == "fake-listen") {
                    fields.accepting = 1;
                    done = true;
                } else if (fields.accepting != 0 && fields.requestPending == 0) {
                    fields.requestPending = ComShmRendezvous::RequestPlaced;
                    fields.clientProcessId = self;
                    event.Set();
                    done = true;
                }
            });
        }
        Say(done ? "READY" : "REFUSED");
        while (std::getline(std::cin, line) && line != "quit") {
        }
        rendezvous.Close();
        return 0;
    }

    if (action == "hold-lock") {
        const ComShmNames::Role role = mode == "Server" ? ComShmNames::Server : ComShmNames::Client;
        Mutex lock;
        const bool held =
            lock.Open(ComShmNames::ChannelMutex(address, role)) != 0 && lock.Lock(5000) != 0;
        Say(held ? "HELD" : "REFUSED");
        while (std::getline(std::cin, line) && line != "quit") {
        }
        if (held) lock.Unlock();
        return 0;
    }

    if (action == "signal") {
        ComShmRendezvous rendezvous;
        if (rendezvous.Open(address) == 0) {
            Say("REFUSED");
            return 0;
        }
        std::atomic<bool> done(false);
        std::thread signaller([&] {
            while (!done.load()) {
                rendezvous.GetEvent().Set();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        Say("READY");
        while (std::getline(std::cin, line) && line != "quit") {
        }
        done.store(true);
        signaller.join();
        rendezvous.Close();
        return 0;
    }

    Peer peer(address, mode, std::strtoull(arg.c_str(), nullptr, 10));
    peer.field = arg;
    const int result = action == "listen" ? peer.Listen() : peer.Connect();
    if (result == 0) {
        while (std::getline(std::cin, line) && line != "quit") peer.Command(line);
    }
    peer.Finish();
    return 0;
}
