/*
 * Runs the measuring end and the echoing end over one service. Incoming bytes are routed in the
 * data callback by session id: those of `collectFrom` are collected, all others are sent back. The
 * control side starts listeners and sessions, then reads the event queue through Await until the
 * session it cares about has changed state. Callbacks and control side share the two atomic ids,
 * so these must be set before the traffic they route.
 */
#include "EchoRig.h"

#include "DescribeResult.h"
#include "Ports.h"
#include "WideText.h"

namespace vorncat {

EchoRig::EchoRig(bool keep)
    : collector(keep),
      events(
          [this](Vorn::ComService* comService, Vorn::uint64 id, const unsigned char* data,
                 Vorn::uint64 size) {
              // While `collectFrom` is still 0 no session is being measured yet, and arriving
              // bytes take the echo branch.
              if (id == collectFrom.load()) {
                  collector.Add(data, size);
              } else {
                  // Loaded once, so that the test and the use below see the same value.
                  Vorn::uint64 reply = echoTo.load();
                  events.SendCopy(comService, reply != 0 ? reply : id, data, size);
              }
          },
          [this](const SessionEvent& event) {
              // SessionEvents runs this hook before it queues the event, so `collectFrom` is
              // already set when a waiting thread sees the Accepted event.
              if (event.kind == SessionEvent::Accepted && !collectListen.empty() &&
                  event.address == collectListen) {
                  collectFrom = event.session;
              }
          }) {}

bool EchoRig::Await(SessionEvent::Kind kind, Vorn::uint64 session, Clock::time_point deadline,
                    std::string& failure) {
    SessionEvent event;
    while (events.Next(event, deadline)) {
        // Events of other sessions are taken off the queue and dropped here. Code that waits for
        // several sessions must therefore wait in the order in which their events come.
        if (event.session != session) continue;
        // Tested before the check for an early end, so that Close can wait for Disconnected itself
        // and get true.
        if (event.kind == kind) return true;
        if (event.kind == SessionEvent::Disconnected) {
            failure = "the session ended (status " + std::to_string(event.status) + ", " +
                      Vorn::ComStatusText(event.status) + ")";
            return false;
        }
    }
    failure = "timed out waiting for the session";
    return false;
}

bool EchoRig::Listen(int type, const std::vector<std::string>& addresses, std::string& failure) {
    int result = 0;
    for (const std::string& address : addresses) {
        // After the first refusal the remaining addresses are skipped and that result is the one
        // reported.
        if (result == 0) result = service->AddListener(type, Widen(address));
    }
    if (result == 0) result = service->StartListenByType(type);
    if (result == 0) return true;
    failure = "listen refused: " + DescribeResult(result);
    return false;
}

bool EchoRig::ListenOnFreePort(int type, std::string& port, std::string& failure) {
    // Stays as the reason only if no probe finds a port; a refused Listen replaces it with its own
    // message.
    failure = "no free port";
    for (int attempt = 0; attempt < 3; ++attempt) {
        unsigned int free = FindFreePort(type);
        if (free == 0) continue;
        port = std::to_string(free);
        if (Listen(type, {port}, failure)) return true;
    }
    return false;
}

bool EchoRig::ConnectClient(int type, const std::string& host, const std::string& port,
                            Vorn::ComSessionOption* option, Clock::time_point deadline,
                            Vorn::uint64& session, std::string& failure) {
    session = service->NewSessionId();
    // Must come before the connect: bytes that arrived earlier than this store would be echoed
    // instead of collected.
    collectFrom = session;
    return ConnectSender(type, host, port, option, deadline, session, failure);
}

bool EchoRig::ConnectSender(int type, const std::string& host, const std::string& port,
                            Vorn::ComSessionOption* option, Clock::time_point deadline,
                            Vorn::uint64& session, std::string& failure) {
    int result = service->Connect(type, Widen(host), Widen(port), &session, option);
    if (result != 0) {
        failure = "connect refused: " + DescribeResult(result);
        return false;
    }
    return Await(SessionEvent::Connected, session, deadline, failure);
}

bool EchoRig::Close(Vorn::uint64 session, Clock::time_point deadline, std::string& failure) {
    service->CloseSession(session);
    if (Await(SessionEvent::Disconnected, session, deadline, failure)) return true;
    // Replaces the reason Await gave, which speaks of waiting for the session in general.
    failure = "no disconnect after the close";
    return false;
}

}  // namespace vorncat
