/*
 * Assignment copies the five fields singly, leaving any padding alone; new fields need a line
 * here.
 */
#include "Platform/ComService/VideoRawDesc.h"

namespace Vorn {

VideoRawDesc& VideoRawDesc::operator=(const VideoRawDesc& other) {
    width = other.width;
    height = other.height;
    frameInterval = other.frameInterval;
    stride = other.stride;
    bitsPerPixel = other.bitsPerPixel;
    return *this;
}

}  // namespace Vorn
