/*
 * Assignment copies the six fields by name; a field added to the struct is lost unless copied
 * here.
 */
#include "Platform/ComService/VideoEncDesc.h"

namespace Vorn {

VideoEncDesc& VideoEncDesc::operator=(const VideoEncDesc& other) {
    width = other.width;
    height = other.height;
    frameInterval = other.frameInterval;
    codecId = other.codecId;
    bitRate = other.bitRate;
    keyFrameInterval = other.keyFrameInterval;
    return *this;
}

}  // namespace Vorn
