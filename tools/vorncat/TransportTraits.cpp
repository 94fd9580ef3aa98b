#include "TransportTraits.h"

namespace vorncat {

namespace {

const TransportTraits transports[] = {
    // type scheme         form               inProc stream oneWay listens refused benchEcho
    {2, "heap://", UrlForm::Name, true, false, false, true, 0, BenchEcho::InProcess},
    {3, "shm://", UrlForm::Name, false, false, false, true, 1, BenchEcho::SecondVorncat},
    {4, "net.tcp://", UrlForm::HostPort, false, true, false, true, 0, BenchEcho::Loopback},
    {5, "net.udp://", UrlForm::HostPort, false, false, true, true, 0, BenchEcho::OneWayPairs},
    {6, "net.http://", UrlForm::None, false, false, false, true, 0, BenchEcho::None},
    {7, "serial://", UrlForm::Device, false, false, false, false, 0, BenchEcho::Line},
    {8, "net.tls://", UrlForm::HostPort, false, true, false, true, 0, BenchEcho::None},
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
        if (scheme == transport.scheme) return &transport;
    }
    return nullptr;
}

}  // namespace vorncat
