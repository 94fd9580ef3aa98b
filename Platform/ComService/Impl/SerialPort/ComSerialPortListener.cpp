/*
 * Constructs the serial listener by handing its service to the base.
 */
#include "Platform/ComService/Impl/SerialPort/ComSerialPortListener.h"

namespace Vorn {

ComSerialPortListener::ComSerialPortListener(ComIoService* service) : ComListener(service) {}

}  // namespace Vorn
