/*
 * Assignment copies the four fields one by one, so a field added later must be added here too.
 */
#include "Platform/ComService/VideoDesc.h"

namespace Vorn {

VideoDesc& VideoDesc::operator=(const VideoDesc& other) {
    width = other.width;
    height = other.height;
    frameInterval = other.frameInterval;
    format = other.format;
    return *this;
}

}  // namespace Vorn
