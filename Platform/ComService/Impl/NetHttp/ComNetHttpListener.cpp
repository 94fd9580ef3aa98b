#include "Platform/ComService/Impl/NetHttp/ComNetHttpListener.h"

namespace Vorn {

ComNetHttpListener::ComNetHttpListener(ComIoService* ioService) : ComListener(ioService) {}

int ComNetHttpListener::StopListen() { return 0; }

}  // namespace Vorn
