#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Collector.h"
#include "ServiceHandle.h"
#include "SessionEvents.h"

namespace vorncat {

// One service in which one session measures and every other session echoes, for the demo and
// the bench. The measuring session is the client (its id is chosen before it connects, so no
// byte can come before it is known), or the session that a listener accepts under
// `collectListen` (UDP, whose sessions are one-way). Echoes go back on the session they came
// from, or on `echoTo` when that is set.
struct EchoRig {
    explicit EchoRig(bool keep);

    Collector collector;
    std::atomic<Vorn::uint64> collectFrom{0};
    std::atomic<Vorn::uint64> echoTo{0};
    std::wstring collectListen;  // set before listening; the hook reads it during the start
    SessionEvents events;
    ServiceHandle service;  // destroyed first: no callback runs once it is gone

    // Waits for `kind` of `session`; false when the session ends first or time runs out.
    bool Await(SessionEvent::Kind kind, Vorn::uint64 session, Clock::time_point deadline,
               std::string& failure);
    // Adds listeners and starts them together: starting the listeners of a type again would
    // refuse the ones that run already.
    bool Listen(int type, const std::vector<std::string>& addresses, std::string& failure);
    // Listens on a free TCP or UDP port (a few tries: someone may take a probed port first).
    bool ListenOnFreePort(int type, std::string& port, std::string& failure);
    // Connects a session and waits until it is connected; its id in `session`.
    bool ConnectSender(int type, const std::string& host, const std::string& port,
                       Vorn::ComSessionOption* option, Clock::time_point deadline,
                       Vorn::uint64& session, std::string& failure);
    // The same for the session whose echo is measured.
    bool ConnectClient(int type, const std::string& host, const std::string& port,
                       Vorn::ComSessionOption* option, Clock::time_point deadline,
                       Vorn::uint64& session, std::string& failure);
    // Closes a session and waits for its end.
    bool Close(Vorn::uint64 session, Clock::time_point deadline, std::string& failure);
};

}  // namespace vorncat
