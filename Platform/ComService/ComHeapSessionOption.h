#pragma once

#include "Platform/ComService/ComSessionOption.h"

namespace Vorn {

// Option of an in-process ("heap://") connect: the capacity of the session's channel ring.
class VORN_COMSERVICE_API ComHeapSessionOption : public ComSessionOption {
public:
    ComHeapSessionOption();

    // Requested ring capacity in bytes.
    uint64 GetChannelSize();
    void SetChannelSize(uint64 size);

private:
    uint64 channelSize;
};

}  // namespace Vorn
