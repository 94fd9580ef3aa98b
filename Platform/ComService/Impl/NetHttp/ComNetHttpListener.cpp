/*
 * Hands the service to the base and answers StopListen with 0.
 */
#include "Platform/ComService/Impl/NetHttp/ComNetHttpListener.h"

namespace Vorn {

ComNetHttpListener::ComNetHttpListener(ComIoService* service) : ComListener(service) {}

int ComNetHttpListener::StopListen() { return 0; }

}  // namespace Vorn
