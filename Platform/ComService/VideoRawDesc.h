#pragma once

#include <cstdint>

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

// Uncompressed video: 34 bytes of data, four 8-byte units and one 2-byte unit. A plain record for
// the modules that use the library; the library itself never reads or writes it. Only the copy
// assignment leaves the library.
struct VideoRawDesc {
    VORN_COMSERVICE_API VideoRawDesc& operator=(const VideoRawDesc& other);

    uint64 width = 0;                // pixels
    uint64 height = 0;               // pixels
    uint64 frameInterval = 0;        // time between frames in 100-ns units
    uint64 stride = 0;               // bytes from one line to the next
    std::uint16_t bitsPerPixel = 0;  // bits of one pixel
};

}  // namespace Vorn
