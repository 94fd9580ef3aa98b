/*
 * Assignment copies nothing, since the record has no data members.
 */
#include "Platform/ComService/AudioDesc.h"

namespace Vorn {

AudioDesc& AudioDesc::operator=(const AudioDesc&) { return *this; }

}  // namespace Vorn
