#pragma once

#include <boost/enable_shared_from_this.hpp>

#include "Platform/ComService/Impl/ComListener.h"

namespace Vorn {

// The listener of the placeholder transport: StartListen only stores the address (the base
// behaviour), StopListen does nothing, and neither reports to the observer.
class ComNetHttpListener : public ComListener,
                           public boost::enable_shared_from_this<ComNetHttpListener> {
public:
    explicit ComNetHttpListener(ComIoService* ioService);

    int StopListen() override;
};

}  // namespace Vorn
