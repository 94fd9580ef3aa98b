#pragma once

#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

// A description of an audio stream without details; it carries no data. A plain record for the
// modules that use the library; the library itself never reads or writes it. Only the copy
// assignment leaves the library.
struct AudioDesc {
    VORN_COMSERVICE_API AudioDesc& operator=(const AudioDesc& other);
};

}  // namespace Vorn
