#include "SessionPump.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "DescribeResult.h"
#include "ExitCode.h"
#include "Ports.h"
#include "SerialDevice.h"
#include "SerialOption.h"
#include "StandardInput.h"
#include "TlsOption.h"
#include "WideText.h"

namespace vorncat {

namespace {

// Standard input stops being read while this much of it is in flight: the sessions queue
// without copying, so this is what bounds our memory.
const Vorn::uint64 inFlightLimit = 1 << 20;
const size_t chunkSize = 64 * 1024;
// How long the end may take: the last bytes reaching the peer, the close being reported.
const std::chrono::seconds drainLimit(5);
const std::chrono::milliseconds tick(20);
const std::chrono::seconds refusalGrace(1);
// The TLS transport, whose listener and connect take the certificates of the command line.
const int kTlsType = 8;

}  // namespace

SessionPump::SessionPump(const Args& options, const Url& target, bool listens)
    : args(options),
      url(target),
      listening(listens),
      sink(options.echo ? -1 : fileno(stdout), options.hex, options.count),
      events([this](Vorn::ComService* comService, Vorn::uint64 id, const unsigned char* data,
                    Vorn::uint64 size) { OnData(comService, id, data, size); },
             [this](const SessionEvent& event) { Watch(event); }) {}

int SessionPump::Run() {
    if (args.timeout > 0) {
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(args.timeout));
    }
    int code = ExitSuccess;
    if (!Open(code)) {
        service.Destroy();
        return code;
    }
    // A UDP listener's session only receives; an echoing peer sends back only what it gets.
    if ((url.transport->oneWay && listening) || args.echo) inputOpen = false;
    inputIsTerminal = StandardInputIsTerminal();
    for (;;) {
        SessionEvent event;
        while (events.Next(event, Clock::now())) Handle(event);
        int stop = StopReason();
        if (stop >= 0) return Finish(stop);
        PumpInput();
    }
}

bool SessionPump::Open(int& code) {
    std::string error;
    if (!service.Create(&events, url.transport->type, error)) {
        Note("error: " + error);
        code = ExitFailed;
        return false;
    }
    try {
        return listening && url.transport->listens ? Listen(code) : Connect(code);
    } catch (const std::exception& failure) {
        // Some transports let a system error through; it ends vorncat with a message.
        Note("error: " + url.Text() + ": " + failure.what());
        code = ExitFailed;
        return false;
    }
}

bool SessionPump::Listen(int& code) {
    std::wstring address = Widen(url.port);
    int result = service->AddListener(url.transport->type, address);
    if (result == 0 && url.transport->type == kTlsType) {
        TlsOption tls(args, true);
        if (Vorn::SetListenerSessionOption(service.Get(), kTlsType, address, tls.Get()) != 0) {
            Note("error: cannot listen on " + url.Text() +
                 ": --cert and --key must name a certificate and its key (PEM) that can be read");
            code = ExitFailed;
            return false;
        }
    }
    if (result == 0) result = service->Start();
    if (result == 0) return true;
    std::string reason;
    if (url.transport->form == UrlForm::HostPort) {
        reason = DescribeListenFailure(url.transport->type, url.portNumber);
    }
    if (reason.empty()) reason = DescribeResult(result);
    Note("error: cannot listen on " + url.Text() + ": " + reason);
    code = ExitFailed;
    return false;
}

bool SessionPump::Connect(int& code) {
    if (url.transport->form == UrlForm::Device) {
        if (!SerialDeviceExists(url.DevicePath())) {
            Note("error: no such device: " + url.DevicePath());
            code = ExitFailed;
            return false;
        }
    }
    SerialOption serial(args);
    TlsOption tls(args, false);
    Vorn::ComSessionOption* option = url.transport->form == UrlForm::Device ? serial.Get()
                                     : url.transport->type == kTlsType      ? tls.Get()
                                                                            : nullptr;
    Vorn::uint64 id = 0;
    int result =
        service->Connect(url.transport->type, Widen(url.host), Widen(url.port), &id, option);
    if (result == 0) {
        // A connect that fails reports only its end, for which the session must be ours too.
        Vorn::uint64 none = 0;
        session.compare_exchange_strong(none, id);
        return true;
    }
    // The session that failed is gone, but the service still tells why.
    Vorn::ComSessionCause cause;
    const bool known = Vorn::GetSessionCause(service.Get(), id, cause) == 0;
    if (url.transport->stream && result == Vorn::ComResult::HostNotFound) {
        Note("error: host not found: " + url.host);
        code = ExitFailed;
    } else if (url.transport->refusedResult != 0 && result == url.transport->refusedResult) {
        Note("error: refused: " +
             (known ? DescribeRefusal(cause) : "no free listener at " + url.Text()));
        code = ExitRefused;
    } else {
        Note("error: cannot connect to " + url.Text() + ": " + DescribeResult(result));
        code = ExitFailed;
    }
    return false;
}

void SessionPump::Watch(const SessionEvent& event) {
    // On the transport's thread, before the session's first bytes can arrive: the session's
    // accept or connect is reported before its first read is issued.
    if (event.kind == SessionEvent::Accepted || event.kind == SessionEvent::Connected) {
        Vorn::uint64 none = 0;
        session.compare_exchange_strong(none, event.session);
    }
}

void SessionPump::Handle(const SessionEvent& event) {
    Vorn::uint64 ours = session.load();
    switch (event.kind) {
        case SessionEvent::ListenStarted:
            Note("listening on " + url.Text());
            break;
        case SessionEvent::ListenStopped:
            break;
        case SessionEvent::Accepted:
            HandleAccepted(event);
            break;
        case SessionEvent::Connected:
            if (event.session != ours) break;
            // An accepted shared-memory session reports connected as well: said once, as accepted.
            if (!established)
                Note("connected session " + std::to_string(ours) + " to " + url.Text());
            established = true;
            ready = !(url.transport->oneWay && listening);
            break;
        case SessionEvent::Disconnected:
            // Some transports report one end more than once; the first counts.
            if (event.session != ours || ended) break;
            ended = true;
            ready = false;
            hasEndCause = event.hasCause;
            endCause = event.cause;
            Note("disconnected session " + std::to_string(ours) + " (status " +
                 std::to_string(event.status) + ", " + Vorn::ComStatusText(event.status) + ")" +
                 (event.hasCause ? ": " + Vorn::ComSessionCauseText(event.cause) : ""));
            break;
    }
}

void SessionPump::HandleAccepted(const SessionEvent& event) {
    Vorn::uint64 ours = session.load();
    std::string id = std::to_string(event.session);
    if (event.session != ours) {
        Note("accepted session " + id + " on " + url.Text() + ", closing it: busy with session " +
             std::to_string(ours));
        service->CloseSession(event.session);
        return;
    }
    std::string from;
    if (url.transport->stream) {
        std::wstring address, port;
        try {
            std::wstring full;
            if (service->GetSessionRemoteAddress(event.session, address, port) == 0 &&
                Vorn::ComService::AddressPortToFullAddress(address, port, full) == 1) {
                from = " from " + Narrow(full);
            }
        } catch (const std::exception&) {
            // The peer may be gone already; the event line then names no peer.
        }
    }
    Note("accepted session " + id + " on " + url.Text() + from);
    established = true;
    // A TCP session takes bytes from here on; a shared-memory one once it reports connected
    // (its partner's channel is open); a UDP listener's session never sends.
    ready = url.transport->stream;
}

int SessionPump::Unestablished() {
    if (url.transport->form == UrlForm::Device) {
        Note("error: cannot open serial device " + url.DevicePath() + ": " +
             (hasEndCause ? DescribeOpenFailure(endCause)
                          : "in use, not a serial port, no permission, or a line setting it "
                            "refuses"));
        return ExitFailed;
    }
    Note("error: refused: " +
         (hasEndCause ? DescribeRefusal(endCause) : url.Text() + " did not take the connection"));
    return ExitRefused;
}

int SessionPump::StopReason() {
    if (interrupted) {
        Note("interrupted");
        return ExitInterrupted;
    }
    if (ended) return established ? ExitSuccess : Unestablished();
    if (sink.Failed()) {
        Note("error: standard output is closed");
        return ExitFailed;
    }
    // A session that is ending refuses bytes before its end is reported: give the report time.
    if (refusal != 0 && Clock::now() - refusedAt > refusalGrace) {
        Note("error: the session refused our bytes: " + DescribeResult(refusal));
        return ExitFailed;
    }
    // Our side is done once standard input has ended and all of it went out. A count that is
    // reached does not wait for a terminal, which ends only when its user says so.
    bool inputSent = events.InFlightBytes() == 0;
    if (sink.LimitReached() && inputSent && (!inputOpen || inputIsTerminal)) return ExitSuccess;
    bool keepsReceiving = listening || args.count > 0 || args.echo;
    if (established && inputSent && !inputOpen && !keepsReceiving) return ExitSuccess;
    if (Clock::now() >= deadline) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", args.timeout);
        Note(std::string("timed out after ") + seconds + " s");
        return ExitTimedOut;
    }
    return -1;
}

void SessionPump::PumpInput() {
    Clock::time_point until = std::min(Clock::now() + tick, deadline);
    if (!ready || !inputOpen || refusal != 0 || events.InFlightBytes() >= inFlightLimit) {
        events.WaitChange(until);
        return;
    }
    unsigned char buffer[chunkSize];
    const long got = ReadStandardInput(buffer, sizeof buffer, static_cast<int>(tick.count()));
    if (got < 0) return;
    if (got == 0) {
        inputOpen = false;
        return;
    }
    refusal =
        events.SendCopy(service.Get(), session.load(), buffer, static_cast<Vorn::uint64>(got));
    refusedAt = Clock::now();
}

int SessionPump::Finish(int code) {
    Vorn::uint64 ours = session.load();
    Clock::time_point limit = Clock::now() + drainLimit;
    // An echo's last bytes, or input sent just before the count was reached.
    while (!ended && code == ExitSuccess && events.InFlightBytes() > 0 && Clock::now() < limit) {
        events.WaitChange(Clock::now() + tick);
        SessionEvent event;
        while (events.Next(event, Clock::now())) Handle(event);
    }
    if (ours != 0 && !ended) {
        service->CloseSession(ours);
        SessionEvent event;
        while (!ended && events.Next(event, limit)) Handle(event);
    }
    service.Destroy();
    return code;
}

void SessionPump::OnData(Vorn::ComService* comService, Vorn::uint64 id, const unsigned char* data,
                         Vorn::uint64 size) {
    if (id != session.load()) return;
    Vorn::uint64 taken = sink.Take(data, size);
    if (args.echo && taken > 0) events.SendCopy(comService, id, data, taken);
    if (sink.LimitReached() || sink.Failed()) events.Wake();
}

void SessionPump::Note(const std::string& line) { std::cerr << "vorncat: " << line << std::endl; }

}  // namespace vorncat
