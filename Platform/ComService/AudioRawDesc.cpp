/*
 * Assigns the three fields in turn; assigning a record to itself changes nothing.
 */
#include "Platform/ComService/AudioRawDesc.h"

namespace Vorn {

AudioRawDesc& AudioRawDesc::operator=(const AudioRawDesc& other) {
    sampleRate = other.sampleRate;
    channels = other.channels;
    bitsPerSample = other.bitsPerSample;
    return *this;
}

}  // namespace Vorn
