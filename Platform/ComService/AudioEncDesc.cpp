/*
 * Copies the four fields one by one and returns the target for chaining.
 */
#include "Platform/ComService/AudioEncDesc.h"

namespace Vorn {

AudioEncDesc& AudioEncDesc::operator=(const AudioEncDesc& other) {
    codecId = other.codecId;
    sampleRate = other.sampleRate;
    channels = other.channels;
    bitRate = other.bitRate;
    return *this;
}

}  // namespace Vorn
