// What a build without TLS (VORN_WITH_TLS off) has in place of the TLS transport and of the
// secure TCP session's steps. No transport of type 8 is made, so no session is ever secure and
// none has a TLS layer: a connect would be refused and a handshake would end the opening, and
// the reads and writes through the layer are never asked for.

#include "Platform/ComService/Impl/ComLog.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"
#include "Platform/ComService/Impl/NetTls/ComNetTlsIoService.h"

namespace Vorn {

ComIoService* NewTlsIoService(int) { return nullptr; }

bool ComNetTcpSession::PrepareTlsConnect(ConnectPlan&, ComSessionOption*) {
    WriteComLog(L"Vorn::ComNetTcpSession::PrepareTlsConnect", __FILE__, __LINE__,
                L"TLS connect refused: this build has no TLS");
    return false;
}

void ComNetTcpSession::StartClientHandshake(uint64, boost::shared_ptr<ConnectPlan>) { End(); }

void ComNetTcpSession::StartTlsRead(IoHandler) {}

void ComNetTcpSession::StartTlsWrite(const WriteBuffers&, IoHandler) {}

void ComNetTcpSession::SayTlsGoodbye() {}

}  // namespace Vorn
