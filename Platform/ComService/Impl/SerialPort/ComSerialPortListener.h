#pragma once

#include <boost/enable_shared_from_this.hpp>

#include "Platform/ComService/Impl/ComListener.h"

namespace Vorn {

// The listener of the serial-port transport. A serial port is not listened on: StartListen and
// StopListen are the base's (store the address, return 0), nothing is opened and the observer is
// never called.
class ComSerialPortListener : public ComListener,
                              public boost::enable_shared_from_this<ComSerialPortListener> {
public:
    explicit ComSerialPortListener(ComIoService* ioService);
};

}  // namespace Vorn
