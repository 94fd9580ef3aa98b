#pragma once

#include <cstdint>

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

// Encoded video: 48 bytes of data, six 8-byte units. A plain record for the modules that use the
// library; the library itself never reads or writes it. Only the copy assignment leaves the
// library.
struct VideoEncDesc {
    VORN_COMSERVICE_API VideoEncDesc& operator=(const VideoEncDesc& other);

    uint64 width = 0;             // pixels
    uint64 height = 0;            // pixels
    uint64 frameInterval = 0;     // time between frames in 100-ns units
    uint64 codecId = 0;           // the encoding, a number agreed by the modules that use it
    uint64 bitRate = 0;           // bits per second
    uint64 keyFrameInterval = 0;  // frames from one key frame to the next
};

}  // namespace Vorn
