#pragma once

#include "Platform/ComService/ComSessionOption.h"

namespace Vorn {

// Option of a shared-memory ("shm://") connect: the capacity of the session's channel ring.
class VORN_COMSERVICE_API ComShmSessionOption : public ComSessionOption {
public:
    ComShmSessionOption();

    // Requested ring capacity in bytes.
    uint64 GetChannelSize();
    void SetChannelSize(uint64 size);

private:
    uint64 channelSize;
};

}  // namespace Vorn
