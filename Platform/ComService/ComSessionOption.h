#pragma once

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

// Settings for one connect. The caller keeps the option alive for the connect call; no session
// keeps or copies it. Applications use a derived class.
class VORN_COMSERVICE_API ComSessionOption {
public:
    ComSessionOption(const ComSessionOption& other);
    ComSessionOption& operator=(const ComSessionOption& other);
    virtual ~ComSessionOption();

    // Receive buffer size in bytes for network and serial sessions; they use at least 51200.
    uint64 GetBufferSize();
    void SetBufferSize(uint64 size);

protected:
    ComSessionOption();

private:
    uint64 bufferSize;
};

}  // namespace Vorn
