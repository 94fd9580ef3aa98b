#include "Platform/ComService/Impl/SerialPort/ComSerialPortListener.h"

namespace Vorn {

ComSerialPortListener::ComSerialPortListener(ComIoService* ioService) : ComListener(ioService) {}

}  // namespace Vorn
