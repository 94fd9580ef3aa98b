#pragma once

#include <cstdint>

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

// A video stream: 28 bytes of data, three 8-byte units and one 4-byte unit. A plain record for the
// modules that use the library; the library itself never reads or writes it. Only the copy
// assignment leaves the library.
struct VideoDesc {
    VORN_COMSERVICE_API VideoDesc& operator=(const VideoDesc& other);

    uint64 width = 0;          // pixels
    uint64 height = 0;         // pixels
    uint64 frameInterval = 0;  // time between frames in 100-ns units
    std::uint32_t format = 0;  // the picture format, a number agreed by the modules that use it
};

}  // namespace Vorn
