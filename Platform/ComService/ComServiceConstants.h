#pragma once

// Names for the numbers that the service's operations take and give. Each group is a namespace of
// int constants (the serial codes: unsigned char, the type of their setters), so a name goes
// wherever the number went: as an argument of an int-taking operation, as a case label of a switch
// on a result or a status, in a comparison. The values never change.

namespace Vorn {

// Transport type numbers, as AddIoService, AddListener, Connect and the ...ByType operations take
// them.
namespace ComTransport {
constexpr int Heap = 2;    // "heap://": both ends in one process
constexpr int Shm = 3;     // "shm://": shared memory between processes of one machine
constexpr int Tcp = 4;     // "net.tcp://"
constexpr int Udp = 5;     // "net.udp://": one-way datagram sessions
constexpr int Http = 6;    // "net.http://": registered, carries nothing
constexpr int Serial = 7;  // "serial://"
constexpr int Tls = 8;     // "net.tls://": TCP with TLS (docs/tls.md)
}  // namespace ComTransport

// Result numbers of the service's operations (ComResultText gives a text for each).
namespace ComResult {
constexpr int Ok = 0;
// Refused, not found, or failed without a more specific number; the success of the two address
// text helpers of ComService.
constexpr int Failed = 1;
constexpr int NotObtained = 102;  // an object (service, transport, listener, session) was not made
constexpr int BadArgument = 104;  // a type, address, buffer, option or text the operation refuses
constexpr int ListenFailed =
    105;  // the system refused a listen; the receive path delivered nothing
constexpr int AlreadyPresent = 115;  // a transport of the type, a listener under the key
constexpr int NotAccepting = 127;    // a serial session cannot be accepted
constexpr int NotConnected = 1003;   // an address query on a session that is not connected
constexpr int OtherAddress = 1007;   // a listener asked to listen on another address than its own
constexpr int HostNotFound = 1008;   // a TCP connect whose host name does not resolve
}  // namespace ComResult

// Session status numbers, as OnSessionDisconnected reports them (ComStatusText gives a text).
namespace ComSessionStatus {
constexpr int Created = 101;  // never opened
constexpr int Connected = 1001;
constexpr int Opening = 1005;  // a client open is under way, or a local session awaits its peer
constexpr int Closed = 1010;   // the end has been reported
constexpr int Closing = 1011;  // closing, the end not yet reported
}  // namespace ComSessionStatus

// Line settings of ComSerialPortSessionOption. A code outside these means the first of its group.
namespace ComSerialFlowControl {
constexpr unsigned char None = 0;
constexpr unsigned char Software = 1;  // XON/XOFF
constexpr unsigned char Hardware = 2;  // RTS/CTS
}  // namespace ComSerialFlowControl

namespace ComSerialParity {
constexpr unsigned char None = 0;
constexpr unsigned char Odd = 1;
constexpr unsigned char Even = 2;
}  // namespace ComSerialParity

namespace ComSerialStopBits {
constexpr unsigned char One = 0;
constexpr unsigned char OnePointFive = 1;
constexpr unsigned char Two = 2;
}  // namespace ComSerialStopBits

}  // namespace Vorn
