#pragma once

#include <cstdint>

#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

// Encoded audio: 16 bytes of data. A plain record for the modules that use the library; the
// library itself never reads or writes it. Only the copy assignment leaves the library.
struct AudioEncDesc {
    VORN_COMSERVICE_API AudioEncDesc& operator=(const AudioEncDesc& other);

    std::uint32_t codecId = 0;     // the encoding, a number agreed by the modules that use it
    std::uint32_t sampleRate = 0;  // samples per second
    std::uint32_t channels = 0;    // channels
    std::uint32_t bitRate = 0;     // bits per second
};

}  // namespace Vorn
