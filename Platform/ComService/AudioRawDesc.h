#pragma once

#include <cstdint>

#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

// Uncompressed audio: 8 bytes of data. A plain record for the modules that use the library; the
// library itself never reads or writes it. Only the copy assignment leaves the library.
struct AudioRawDesc {
    VORN_COMSERVICE_API AudioRawDesc& operator=(const AudioRawDesc& other);

    std::uint32_t sampleRate = 0;     // samples per second
    std::uint16_t channels = 0;       // interleaved channels
    std::uint16_t bitsPerSample = 0;  // bits of one sample of one channel
};

}  // namespace Vorn
