/*
 * Keeps the transports in one constant table and finds a row by type number or by scheme. Callers
 * get pointers into the table itself, so they hold them without freeing.
 */
#include "TransportTraits.h"

#include "Platform/ComService/ComServiceConstants.h"

namespace vorncat {

namespace {

// The rows are filled by position, so their values must keep the member order of TransportTraits;
// a new member there shifts or extends each row here.
const TransportTraits transports[] = {
    // type scheme         form               inProc stream oneWay listens refused benchEcho
    {Vorn::ComTransport::Heap, "heap://", UrlForm::Name, true, false, false, true, 0,
     BenchEcho::InProcess},
    {Vorn::ComTransport::Shm, "shm://", UrlForm::Name, false, false, false, true, 1,
     BenchEcho::SecondVorncat},
    {Vorn::ComTransport::Tcp, "net.tcp://", UrlForm::HostPort, false, true, false, true, 0,
     BenchEcho::Loopback},
    {Vorn::ComTransport::Udp, "net.udp://", UrlForm::HostPort, false, false, true, true, 0,
     BenchEcho::OneWayPairs},
    {Vorn::ComTransport::Http, "net.http://", UrlForm::None, false, false, false, true, 0,
     BenchEcho::None},
    {Vorn::ComTransport::Serial, "serial://", UrlForm::Device, false, false, false, false, 0,
     BenchEcho::Line},
    {Vorn::ComTransport::Tls, "net.tls://", UrlForm::HostPort, false, true, false, true, 0,
     BenchEcho::None},
};

}  // namespace

const TransportTraits* FindTransport(int type) {
    for (const TransportTraits& transport : transports) {
        if (transport.type == type) return &transport;
    }
    return nullptr;
}

const TransportTraits* FindTransport(const std::string& scheme) {
    for (const TransportTraits& transport : transports) {
        // An exact match, case included: ParseUrl lowers the scheme and keeps its "://" before it
        // asks.
        if (scheme == transport.scheme) return &transport;
    }
    return nullptr;
}

}  // namespace vorncat
