/*
 * Measures one transport against an echoing end, first by single pings and then by a stream.
 * RunBench drives it in a fixed order: BenchSetup::Open creates the service, arranges the echo and
 * connects the sending session, the two Measure functions send on that session, Report prints, and
 * Close takes the ends down. Both measurements look only at how far the byte total of the rig's
 * collector has grown, not at what the bytes contain. One deadline, set at the start, is handed
 * through the set-up, the measurements and the closing.
 */
#include "Bench.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <vector>

#include "EchoExchange.h"
#include "EchoRig.h"
#include "ExitCode.h"
#include "Ports.h"
#include "PtyPair.h"
#include "SerialOption.h"
#include "SessionPump.h"
#include "WideText.h"
#include "common/ChildProcess.h"

namespace vorncat {

namespace {

const int pingCount = 200;
const Vorn::uint64 pingSize = 32;
// Without progress for this long, what is in flight counts as lost (UDP drops datagrams).
const std::chrono::milliseconds stallLimit(1000);

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

double MiB(Vorn::uint64 bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The return to the start of the line lets each text overwrite the last one, and the eight blanks
// wipe what a slightly longer one left behind. No newline is written, so RunBench has to end the
// line before it prints anything else.
void Progress(const std::string& line) { std::cerr << "\r" << line << "        " << std::flush; }

// The two ends of a bench: the rig measures on `sending`; the far end echoes, in this process,
// in a second vorncat or on a pseudo-terminal.
class BenchSetup {
public:
    BenchSetup(const Args& options, const Url& target) : args(options), url(target), rig(false) {}

    // False with the exit code and a message on standard error.
    bool Open(Clock::time_point deadline, int& code);
    // The session to send on; the echo comes back to the rig's collector.
    Vorn::uint64 Sending() const { return sending; }
    EchoRig& Rig() { return rig; }
    std::string Describe() const { return description; }
    const TransportTraits& Transport() const { return *url.transport; }
    void Close(Clock::time_point deadline);

private:
    bool OpenUdp(Clock::time_point deadline, std::string& failure);
    bool OpenLocal(Clock::time_point deadline, std::string& failure);
    bool Refuse(const std::string& message, int exitCode, int& code);

    // Both are references to the caller's objects, which must outlive the setup.
    const Args& args;
    const Url& url;
    VornTools::ChildProcess child;  // shm: the echoing vorncat
    PtyPair pair;                   // serial://pty: the echoing terminal
    EchoRig rig;                    // destroyed before the pair and the child
    Vorn::uint64 sending = 0;
    std::vector<Vorn::uint64> sessions;  // to close at the end, senders first
    std::string description;
};

// Always returns false, so that a caller can report and leave in one expression, as in
// `OpenUdp(...) || Refuse(...)`.
bool BenchSetup::Refuse(const std::string& message, int exitCode, int& code) {
    std::cerr << "vorncat: error: " << message << std::endl;
    code = exitCode;
    return false;
}

bool BenchSetup::Open(Clock::time_point deadline, int& code) {
    std::string failure;
    if (!rig.service.Create(&rig.events, url.transport->type, failure))
        return Refuse(failure, ExitFailed, code);
    if (url.transport->benchEcho == BenchEcho::OneWayPairs) {
        if (args.peer)
            return Refuse(
                "UDP sessions are one-way: bench runs both pairs itself, "
                "without --peer",
                ExitUsage, code);
        return OpenUdp(deadline, failure) || Refuse(failure, ExitFailed, code);
    }
    // With --peer the echo is already running, so this connects straight to the URL; otherwise
    // OpenLocal brings an echo up first and connects to that.
    bool ok = args.peer ? rig.ConnectClient(url.transport->type, url.host, url.port, nullptr,
                                            deadline, sending, failure)
                        : OpenLocal(deadline, failure);
    if (!ok) return Refuse(url.Text() + ": " + failure, args.peer ? ExitRefused : ExitFailed, code);
    sessions.push_back(sending);
    if (args.peer) description = url.Text() + " (echo peer at the URL)";
    return true;
}

// Each case gets its echoing end ready before the common connect at the bottom. `port` starts as
// the URL's and is replaced where the real address is known only afterwards: a free TCP port, or
// the device path of the pseudo-terminal.
bool BenchSetup::OpenLocal(Clock::time_point deadline, std::string& failure) {
    std::string port = url.port;
    Vorn::ComSessionOption* option = nullptr;
    // Lives outside the switch because the pointer from its Get is still used by ConnectClient at
    // the end.
    SerialOption serial(args);
    int type = url.transport->type;
    switch (url.transport->benchEcho) {
        case BenchEcho::InProcess:
            description = url.Text() + " (echo in this process)";
            if (!rig.Listen(type, {url.port}, failure)) return false;
            break;
        case BenchEcho::SecondVorncat: {
            description = url.Text() + " (echo by a second vorncat)";
            std::vector<std::string> arguments = {"listen", url.Text(), "--echo"};
            if (!child.Start(arguments, VornTools::ChildReport::Errors, false, failure))
                return false;
            // The child needs time to start; connecting before it reports its listener could find
            // nobody there.
            if (!child.WaitForLine("listening on", deadline)) {
                failure = "the second vorncat did not listen: " + child.Output();
                return false;
            }
            break;
        }
        case BenchEcho::Loopback:
            description = "net.tcp:// loopback (echo in this process)";
            if (url.portNumber == 0 ? !rig.ListenOnFreePort(type, port, failure)
                                    : !rig.Listen(type, {url.port}, failure)) {
                return false;
            }
            break;
        case BenchEcho::Line:
            option = serial.Get();
            // A real device gets no echo from here: unless something on the line sends the bytes
            // back, the first ping fails.
            if (url.port != "pty") {
                description = url.Text() + " (echo by whatever is on the line)";
                break;
            }
            if (!pair.Open(failure)) return false;
            pair.StartEcho();
            port = pair.DevicePath();
            description = "serial:// over a pseudo-terminal (echo on its other end)";
            break;
        // Open sends OneWayPairs to OpenUdp, so it does not arrive here; None has nothing to start
        // and goes on to the connect.
        case BenchEcho::OneWayPairs:
        case BenchEcho::None:
            break;
    }
    // The echo runs on this machine, so a host and port transport connects to loopback whatever
    // host the URL names; the others are addressed by `port` alone.
    std::string host = url.transport->form == UrlForm::HostPort ? "127.0.0.1" : "";
    return rig.ConnectClient(type, host, port, option, deadline, sending, failure);
}

bool BenchSetup::OpenUdp(Clock::time_point deadline, std::string& failure) {
    // As in the demo: one pair carries the stream out, a second one brings the echo back.
    int type = url.transport->type;
    // A port given in the URL serves the outgoing pair only; the returning pair takes a free one
    // in either case.
    std::string serverPort = url.portNumber != 0 ? url.port : std::to_string(FindFreePort(type));
    std::string clientPort = std::to_string(FindFreePort(type));
    rig.collectListen = Widen(clientPort);
    if (!rig.Listen(type, {serverPort, clientPort}, failure)) return false;
    Vorn::uint64 receiving = rig.collectFrom.load(), reply = 0;
    if (receiving == 0) {
        failure = "the listener made no receiving session";
        return false;
    }
    // A message travels from `sending` to serverPort, is echoed on `reply` to clientPort, and is
    // counted by the collector there.
    if (!rig.ConnectSender(type, "127.0.0.1", clientPort, nullptr, deadline, reply, failure) ||
        !rig.ConnectSender(type, "127.0.0.1", serverPort, nullptr, deadline, sending, failure)) {
        return false;
    }
    // Must be set before the first ping, which would otherwise have no way back.
    rig.echoTo = reply;
    sessions = {sending, reply, receiving};
    description = "net.udp:// loopback (echo by a second one-way pair)";
    return true;
}

// Failures to close are passed over, as the results are already printed. The sessions go first,
// then the service, then the child, which is killed if it has not ended by the deadline. With
// --peer no child was started, so there is none to wait for.
void BenchSetup::Close(Clock::time_point deadline) {
    std::string failure;
    for (Vorn::uint64 session : sessions) rig.Close(session, deadline, failure);
    rig.service.Destroy();
    if (url.transport->benchEcho == BenchEcho::SecondVorncat && !args.peer &&
        !child.Wait(deadline)) {
        child.Kill();
    }
}

// Waits for the echo of each ping before the next; false when one does not come back.
bool MeasureRoundTrips(BenchSetup& setup, Clock::time_point deadline, std::vector<double>& ms) {
    EchoRig& rig = setup.Rig();
    std::vector<unsigned char> ping = Pattern(pingSize, 3);
    for (int i = 0; i < pingCount && Clock::now() < deadline; ++i) {
        // An echo is complete when the total has grown by one ping: from 64 bytes, the wait is for
        // 96. This holds only because a single ping is under way at a time.
        Vorn::uint64 before = rig.collector.Total();
        Clock::time_point start = Clock::now();
        if (rig.events.SendCopy(rig.service.Get(), setup.Sending(), ping.data(), ping.size()) !=
            0) {
            return false;
        }
        if (!rig.collector.WaitTotal(before + pingSize, std::min(deadline, start + stallLimit))) {
            return false;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (i % 20 == 0)
            Progress("bench: round trip " + std::to_string(i + 1) + "/" +
                     std::to_string(pingCount));
    }
    // A deadline that passes between pings just ends the series, and the samples so far count.
    // True therefore promises at least one sample, which Report relies on.
    return !ms.empty();
}

struct Throughput {
    Vorn::uint64 echoed = 0;
    Vorn::uint64 lost = 0;
    double seconds = 0;
};

// Keeps a window of messages in flight for `duration` and counts what comes back.
Throughput MeasureThroughput(BenchSetup& setup, const Args& args, Clock::time_point deadline) {
    EchoRig& rig = setup.Rig();
    std::vector<unsigned char> message = Pattern(args.size, 5);
    // UDP drops what does not fit the receiver's socket buffer: a short window there.
    Vorn::uint64 window = setup.Transport().oneWay
                              ? 2 * args.size
                              : std::max<Vorn::uint64>(4 * args.size, 256 * 1024);
    Throughput result;
    // The pings are in the total already; `base` keeps them out of the stream's figures.
    Vorn::uint64 base = rig.collector.Total(), sent = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point end =
        std::min(deadline, start + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(args.duration)));
    Clock::time_point lastProgress = start, lastReport = start;
    Vorn::uint64 lastSeen = 0;
    while (Clock::now() < end && !interrupted) {
        Vorn::uint64 seen = rig.collector.Total() - base;
        if (seen != lastSeen) lastProgress = Clock::now();
        lastSeen = seen;
        Vorn::uint64 accounted = seen + result.lost;
        // Bytes written off as lost may still arrive, so `accounted` can exceed `sent`. With 3000
        // sent, 2000 written off and then all 3000 seen, it is 5000, and the unsigned difference
        // would wrap to a huge value and block sending.
        Vorn::uint64 inFlight = sent > accounted ? sent - accounted : 0;
        // Sends without pausing until one more message would overfill the window. With messages of
        // 1000 bytes and a window of 2000, two go out and the third waits for an echo.
        if (inFlight + args.size <= window) {
            if (rig.events.SendCopy(rig.service.Get(), setup.Sending(), message.data(),
                                    message.size()) != 0) {
                break;
            }
            sent += args.size;
            continue;
        }
        if (Clock::now() - lastProgress > stallLimit) {
            // Replaces the earlier figure instead of adding to it, as `sent - seen` includes
            // former losses. With 10000 sent and 7000 seen, 3000 are lost, nothing is in flight
            // any more and the window opens again.
            result.lost = sent - seen;  // in flight, so seen < sent
            lastProgress = Clock::now();
        }
        // Returns at the first new byte, or after 20 ms so that the loop gets to check for an
        // interrupt, a stall and the next progress line.
        rig.collector.WaitTotal(base + seen + 1,
                                std::min(end, Clock::now() + std::chrono::milliseconds(20)));
        if (Clock::now() - lastReport > std::chrono::milliseconds(250)) {
            lastReport = Clock::now();
            char line[128];
            std::snprintf(line, sizeof line, "bench: throughput %.1f s  %.1f MiB/s",
                          Seconds(lastReport - start), MiB(seen) / Seconds(lastReport - start));
            Progress(line);
        }
    }
    // What is still on its way counts once it arrives, within a short grace.
    rig.collector.WaitTotal(base + (sent > result.lost ? sent - result.lost : 0),
                            std::min(deadline, Clock::now() + std::chrono::milliseconds(500)));
    result.seconds = Seconds(Clock::now() - start);
    result.echoed = rig.collector.Total() - base;
    // Whatever has not come back after the grace is lost too: 10000 sent and 9000 echoed leave
    // 1000.
    if (result.echoed + result.lost < sent) result.lost = sent - result.echoed;
    return result;
}

void Report(BenchSetup& setup, const Args& args, std::vector<double> ms, const Throughput& flow) {
    std::sort(ms.begin(), ms.end());
    // Expects sorted, non-empty samples and cuts the index down to a whole number. For 200 pings
    // the median is index 99 (0.5 * 199 = 99.5) and p99 is index 197 (197.01).
    auto at = [&](double share) {
        return ms[static_cast<size_t>(share * static_cast<double>(ms.size() - 1))];
    };
    std::printf("transport   %s\n", setup.Describe().c_str());
    std::printf("round trip  min %.3f ms, median %.3f ms, p99 %.3f ms (%zu pings of %llu B)\n",
                ms.front(), at(0.5), at(0.99), ms.size(),
                static_cast<unsigned long long>(pingSize));
    std::printf(
        "throughput  %.1f MiB/s echoed (%.1f MiB in %.2f s, messages of %llu B), lost %llu B\n",
        MiB(flow.echoed) / flow.seconds, MiB(flow.echoed), flow.seconds,
        static_cast<unsigned long long>(args.size), static_cast<unsigned long long>(flow.lost));
    std::fflush(stdout);
}

}  // namespace

int RunBench(const Args& args, const Url& url) {
    // Without --timeout, set-up, pings and closing share 30 seconds on top of the stream: a
    // duration of 5 gives 35 in all.
    double limit = args.timeout > 0 ? args.timeout : args.duration + 30;
    Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(limit));
    try {
        BenchSetup setup(args, url);
        int code = ExitSuccess;
        if (!setup.Open(deadline, code)) return code;
        std::vector<double> ms;
        bool measured = MeasureRoundTrips(setup, deadline, ms);
        Throughput flow;
        if (measured) flow = MeasureThroughput(setup, args, deadline);
        std::cerr << std::endl;
        if (!measured) {
            std::cerr << "vorncat: error: a ping did not come back" << std::endl;
            // Tells a run that used up its whole time from a ping that stalled or could not be
            // sent while time was left.
            code = Clock::now() >= deadline ? ExitTimedOut : ExitFailed;
        } else {
            Report(setup, args, ms, flow);
        }
        setup.Close(deadline);
        // An interrupt decides the exit code even when the stream it cut short has been reported.
        if (interrupted) return ExitInterrupted;
        return code;
    } catch (const std::exception& failure) {
        std::cerr << "vorncat: error: " << url.Text() << ": " << failure.what() << std::endl;
        return ExitFailed;
    }
}

}  // namespace vorncat
