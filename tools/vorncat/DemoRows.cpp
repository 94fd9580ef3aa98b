/*
 * Checks one transport per function and returns the outcome as a DemoRow. A row body builds its
 * own rig, creates the service, sees to an echoing end, connects, and passes the session to
 * Exchange, which sends, checks the echo and closes; the HTTP row only listens and connects.
 * Helpers write the reason into the row through Fail and return false, so a body stops at its
 * first failure. The verdict is what stands in the row at the end, not the value the body returns.
 */
#include "DemoRows.h"

#include <unistd.h>
#include <exception>

#include "Args.h"
#include "EchoExchange.h"
#include "EchoRig.h"
#include "Ports.h"
#include "PtyPair.h"
#include "SerialOption.h"
#include "WideText.h"
#include "common/ChildProcess.h"

namespace vorncat {

namespace {

// The process id keeps the names of two demos running at the same time apart.
std::string UniqueName(const std::string& what) {
    return "vorncat-demo-" + std::to_string(::getpid()) + "-" + what;
}

// Also takes back a pass set earlier, which RunShmRow needs when the child ends badly after a good
// exchange. The constant false lets callers write `return Fail(...)` or `... || Fail(...)`.
bool Fail(DemoRow& row, const std::string& failure) {
    row.passed = false;
    row.failure = failure;
    return false;
}

// Runs the exchange from `sending` and closes the sessions that took part, senders first: an
// idle UDP sender's close runs only while its transport still has work.
bool Exchange(EchoRig& rig, DemoRow& row, Vorn::uint64 sending,
              std::initializer_list<Vorn::uint64> closing, Clock::time_point deadline) {
    ExchangeResult outcome =
        EchoExchange(rig.service.Get(), rig.events, sending, rig.collector, deadline);
    // Stored before the outcome is checked, so that a failed row still shows its byte count.
    row.bytes = outcome.bytes;
    if (!outcome.passed) return Fail(row, outcome.failure);
    row.roundTripMs = outcome.roundTripMs;
    std::string failure;
    for (Vorn::uint64 session : closing) {
        // A session that does not close in time fails the row even though its echo was right;
        // `passed` is set only after the last close.
        if (!rig.Close(session, deadline, failure)) return Fail(row, failure);
    }
    row.passed = true;
    return true;
}

// Connects the rig's client to (type, host, port), exchanges with whatever echoes there, closes.
bool RunClient(EchoRig& rig, DemoRow& row, int type, const std::string& host,
               const std::string& port, Vorn::ComSessionOption* option,
               Clock::time_point deadline) {
    Vorn::uint64 id = 0;
    std::string failure;
    if (!rig.ConnectClient(type, host, port, option, deadline, id, failure)) {
        return Fail(row, failure);
    }
    return Exchange(rig, row, id, {id}, deadline);
}

bool Create(EchoRig& rig, DemoRow& row, int type) {
    std::string error;
    return rig.service.Create(&rig.events, type, error) || Fail(row, error);
}

bool Listen(EchoRig& rig, DemoRow& row, int type, const std::vector<std::string>& addresses) {
    std::string failure;
    return rig.Listen(type, addresses, failure) || Fail(row, failure);
}

// Runs a row body; a system error that a transport lets through fails the row, not the demo.
template <typename Body>
DemoRow Guarded(DemoRow& row, Body body) {
    // The result of `body` is dropped on purpose, since the body has already written its outcome
    // into `row`, which it captures by reference. An exception overwrites that outcome with a
    // failure.
    try {
        body();
    } catch (const std::exception& failure) {
        Fail(row, std::string("error: ") + failure.what());
    }
    return row;
}

}  // namespace

DemoRow RunHeapRow(Clock::time_point deadline) {
    DemoRow row;
    row.exchanged = EchoExchangeText();
    return Guarded(row, [&] {
        EchoRig rig(true);
        std::string name = UniqueName("heap");
        // The order matters: the service comes first, then the listener, then the client that
        // connects to it. The first step to fail skips the rest, with its reason already in the
        // row.
        return Create(rig, row, Vorn::ComTransport::Heap) &&
               Listen(rig, row, Vorn::ComTransport::Heap, {name}) &&
               RunClient(rig, row, Vorn::ComTransport::Heap, "", name, nullptr, deadline);
    });
}

DemoRow RunShmRow(Clock::time_point deadline) {
    DemoRow row;
    row.exchanged = EchoExchangeText() + " by a second vorncat";
    return Guarded(row, [&] {
        std::string name = UniqueName("shm");
        VornTools::ChildProcess child;
        std::string error;
        if (!child.Start({"listen", "shm://" + name, "--echo", "--timeout", "30"},
                         VornTools::ChildReport::Errors, false, error)) {
            return Fail(row, error);
        }
        // The client may connect only after the child has announced its listener. On failure the
        // child's own output goes into the reason.
        if (!child.WaitForLine("listening on", deadline)) {
            child.Kill();
            return Fail(row, "the second vorncat did not listen: " + child.Output());
        }
        {
            // This scope destroys the rig, and with it this side of the connection, before the
            // wait for the child begins.
            EchoRig rig(true);
            if (!Create(rig, row, Vorn::ComTransport::Shm) ||
                !RunClient(rig, row, Vorn::ComTransport::Shm, "", name, nullptr, deadline)) {
                return false;
            }
        }
        if (!child.Wait(deadline)) {
            child.Kill();
            return Fail(row, "the second vorncat did not end in time: " + child.Output());
        }
        // Exchange has already set `passed`, so an exit code of 0 leaves the row as it is; any
        // other turns it into a failure.
        if (child.ExitCode() == 0) return true;
        return Fail(row, "the second vorncat ended with " + std::to_string(child.ExitCode()) +
                             ": " + child.Output());
    });
}

DemoRow RunTcpRow(Clock::time_point deadline) {
    DemoRow row;
    row.exchanged = EchoExchangeText();
    return Guarded(row, [&] {
        EchoRig rig(true);
        std::string port, failure;
        if (!Create(rig, row, Vorn::ComTransport::Tcp)) return false;
        // The listener picks the port and hands it back in `port`, which the client then connects
        // to.
        if (!rig.ListenOnFreePort(Vorn::ComTransport::Tcp, port, failure))
            return Fail(row, failure);
        return RunClient(rig, row, Vorn::ComTransport::Tcp, "127.0.0.1", port, nullptr, deadline);
    });
}

DemoRow RunUdpRow(Clock::time_point deadline) {
    DemoRow row;
    row.exchanged = EchoExchangeText() + " (two one-way pairs)";
    return Guarded(row, [&] {
        // UDP sessions are one-way: the echo comes back through a second listener and sender.
        EchoRig rig(true);
        if (!Create(rig, row, Vorn::ComTransport::Udp)) return false;
        std::string serverPort = std::to_string(FindFreePort(Vorn::ComTransport::Udp));
        std::string clientPort = std::to_string(FindFreePort(Vorn::ComTransport::Udp));
        // A "0" means that no port was found. Neither port is taken yet while the other is looked
        // for, so both searches can also come up with the same one.
        if (serverPort == "0" || clientPort == "0" || serverPort == clientPort) {
            return Fail(row, "no free UDP ports");
        }
        // Has to be set before Listen, as the receiving session is read from `collectFrom` right
        // after it.
        rig.collectListen = Widen(clientPort);
        if (!Listen(rig, row, Vorn::ComTransport::Udp, {serverPort, clientPort})) return false;
        Vorn::uint64 receiving = rig.collectFrom.load();
        if (receiving == 0) return Fail(row, "the listener made no receiving session");
        std::string failure;
        Vorn::uint64 reply = 0, sending = 0;
        if (!rig.ConnectSender(Vorn::ComTransport::Udp, "127.0.0.1", clientPort, nullptr, deadline,
                               reply, failure) ||
            !rig.ConnectSender(Vorn::ComTransport::Udp, "127.0.0.1", serverPort, nullptr, deadline,
                               sending, failure)) {
            return Fail(row, failure);
        }
        // Completes the circle before anything is sent: `sending` reaches serverPort, the echo
        // leaves on `reply` and arrives at clientPort, where it is collected.
        rig.echoTo = reply;
        return Exchange(rig, row, sending, {sending, reply, receiving}, deadline);
    });
}

DemoRow RunSerialRow(Clock::time_point deadline) {
    DemoRow row;
    row.exchanged = EchoExchangeText() + " at 115200 8N1";
    // A system without pseudo-terminals skips the row, which the demo does not count as failed;
    // `failure` then carries the reason for skipping.
    if (!PtyPair::Available()) {
        row.skipped = true;
        row.failure = "no pseudo-terminals on this system";
        return row;
    }
    return Guarded(row, [&] {
        // The terminal pair and the option are declared before the rig and so outlive it: the rig
        // is gone before the device it talks to disappears.
        PtyPair pair;
        std::string error;
        if (!pair.Open(error)) return Fail(row, error);
        pair.StartEcho();
        Args line;  // 115200 baud, 8 data bits, no parity, one stop bit, no flow control
        SerialOption option(line);
        EchoRig rig(true);
        return Create(rig, row, Vorn::ComTransport::Serial) &&
               RunClient(rig, row, Vorn::ComTransport::Serial, "", pair.DevicePath(), option.Get(),
                         deadline);
    });
}

// The deadline has no name because nothing here waits for an echo or a connection.
DemoRow RunHttpRow(Clock::time_point) {
    DemoRow row;
    row.exchanged = "listen and connect taken; carries nothing";
    return Guarded(row, [&] {
        EchoRig rig(true);
        if (!Create(rig, row, Vorn::ComTransport::Http) ||
            !Listen(rig, row, Vorn::ComTransport::Http, {"8080"}))
            return false;
        Vorn::uint64 id = 0;
        int result =
            rig.service->Connect(Vorn::ComTransport::Http, L"127.0.0.1", L"8080", &id, nullptr);
        if (result != 0)
            return Fail(row, "connect refused (result " + std::to_string(result) + ")");
        // The row passes only if Connect accepts the call with 0 and the session still does not
        // count as connected.
        if (rig.service->IsConnected(id) != 0) return Fail(row, "a placeholder session connected");
        row.passed = true;
        return true;
    });
}

}  // namespace vorncat
