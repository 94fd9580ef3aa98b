#pragma once

#include <string>

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

class ComService;

// The steps at which a session's opening can end, as ComSessionCause::step gives them. Int
// constants, usable as case labels; the values never change.
namespace ComSessionStep {
constexpr int Resolve = 1;        // finding the address of a host name
constexpr int Connect = 2;        // reaching the peer: a TCP connect, a heap or shm listener
constexpr int Open = 3;           // opening a device or a channel
constexpr int LineSetting = 4;    // a serial line setting
constexpr int Handshake = 5;      // the TLS handshake, or its setup
constexpr int Read = 6;           // reading from the connection, device or channel
constexpr int Write = 7;          // writing to it
constexpr int PartnerGone = 8;    // the partner vanished without a close (its process died)
constexpr int ClosedHere = 9;     // this side closed the session (CloseSession and the like)
constexpr int ClosedByPeer = 10;  // the peer closed its end
}  // namespace ComSessionStep

// Why a session failed or ended.
struct ComSessionCause {
    int step = 0;  // a ComSessionStep
    // The system's error code, 0 when the library found the cause itself (no listener under the
    // name, a close), and the name of the code's category ("system", "asio.netdb", "asio.ssl").
    int code = 0;
    std::string category;
    // The system's text for the code, or the library's own text when code is 0 (UTF-8).
    std::string text;
    // What the step worked on: "127.0.0.1:1", "7 data bits", "/dev/ttyUSB0", a host name.
    std::string detail;
};

// The cause of the last failure or end of session `sessionId` of `service` (one made by
// CreateComService). The service records it as the end is reported, before the observer's
// OnSessionDisconnected, or as a connect operation fails at once (the id it wrote back names the
// session); it keeps the causes of the last 256 sessions that ended or failed, and a new connect
// under the same id forgets the old one. 0 with the cause in `cause`; 1 when no cause is known
// (the session has not ended, it ended long ago, or it ended without a known cause), `cause`
// unchanged; 104 for a null service or one of another class. Any thread.
VORN_COMSERVICE_API int GetSessionCause(ComService* service, const uint64& sessionId,
                                        ComSessionCause& cause);

// The step in words: "connect", "line setting", "closed by the peer"; "unknown step N" else.
VORN_COMSERVICE_API std::string ComSessionStepText(int step);

// The cause in one line: the step, the text, the detail in parentheses:
// "connect: Connection refused (127.0.0.1:1)", "closed by this side".
VORN_COMSERVICE_API std::string ComSessionCauseText(const ComSessionCause& cause);

}  // namespace Vorn
