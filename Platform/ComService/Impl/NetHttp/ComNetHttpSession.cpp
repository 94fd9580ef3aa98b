/*
 * Answers each session call with a constant, without touching its arguments or calling an
 * observer.
 */
#include "Platform/ComService/Impl/NetHttp/ComNetHttpSession.h"

namespace Vorn {

namespace {
const int kNotConnected = 1003;
}

ComNetHttpSession::ComNetHttpSession(ComIoService* service, const uint64* id)
    : ComSession(service, id) {}

int ComNetHttpSession::IsLocal() { return 0; }

// The 0 does not mean that a connection exists: IsConnected still gives 0 and the address calls
// still give kNotConnected afterwards.
int ComNetHttpSession::DoConnect(const std::wstring&, const std::wstring&, ComSessionOption*) {
    return 0;
}

int ComNetHttpSession::Close() { return 0; }

int ComNetHttpSession::IsConnected() { return 0; }

int ComNetHttpSession::Send(unsigned char*, uint64) { return 0; }

uint64 ComNetHttpSession::GetPendingSendBytes() { return 0; }

uint64 ComNetHttpSession::GetPendingSendCount() { return 0; }

int ComNetHttpSession::GetRemoteAddress(std::wstring&, std::wstring&) { return kNotConnected; }

int ComNetHttpSession::GetLocalAddress(std::wstring&, std::wstring&) { return kNotConnected; }

int ComNetHttpSession::Accept(ComListener*) { return 0; }

}  // namespace Vorn
