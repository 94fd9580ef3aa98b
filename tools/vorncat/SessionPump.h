#pragma once

#include <atomic>
#include <string>

#include "Args.h"
#include "Interrupts.h"
#include "OutputSink.h"
#include "ServiceHandle.h"
#include "SessionEvents.h"
#include "Url.h"

namespace vorncat {

// `vorncat listen` and `vorncat connect`: one session, standard input to it, its bytes to
// standard output (or back to it with --echo), the events on standard error.
//
// Threads: Run is the control thread; it makes every service call, reads standard input and
// prints the events. The data handler runs on the transport's threads and touches only the
// sink, the event object and the adopted session id.
class SessionPump {
public:
    SessionPump(const Args& args, const Url& url, bool listening);
    SessionPump(const SessionPump&) = delete;
    SessionPump& operator=(const SessionPump&) = delete;

    // Runs to the end; the exit code.
    int Run();

private:
    bool Open(int& code);
    bool Listen(int& code);
    bool Connect(int& code);
    // Adopts the first session that is accepted or connects: the one this pump serves.
    void Watch(const SessionEvent& event);
    void Handle(const SessionEvent& event);
    void HandleAccepted(const SessionEvent& event);
    // Why our session ended before it carried anything, and the exit code for it.
    int Unestablished();
    // Reads a chunk of standard input, if there is room, and sends it; waits a little otherwise.
    void PumpInput();
    // The reason to stop now, if any; ExitSuccess and the others, -1 to go on.
    int StopReason();
    // Lets the peer have what is in flight, closes the session and the service.
    int Finish(int code);
    void OnData(Vorn::ComService* service, Vorn::uint64 session, const unsigned char* data,
                Vorn::uint64 size);
    void Note(const std::string& line);

    const Args& args;
    const Url url;
    const bool listening;
    OutputSink sink;
    SessionEvents events;
    ServiceHandle service;  // destroyed before `events`, which frees what it still held

    std::atomic<Vorn::uint64> session{0};  // 0 until adopted; then set for good

    // Control thread only:
    bool ready = false;        // the session can take our bytes
    bool established = false;  // the session was accepted or connected
    bool ended = false;        // our session reported its end
    bool hasEndCause = false;  // the service told why it ended: endCause
    Vorn::ComSessionCause endCause;
    bool inputOpen = true;  // standard input has more to give
    bool inputIsTerminal = false;
    int refusal = 0;  // the result of a refused send; 0 while none was refused
    Clock::time_point refusedAt;
    Clock::time_point deadline = Clock::time_point::max();
};

}  // namespace vorncat
