/*
 * Keeps the requested capacity exactly as given; it is 0 until SetChannelSize is called.
 */
#include "Platform/ComService/ComShmSessionOption.h"

namespace Vorn {

ComShmSessionOption::ComShmSessionOption() : channelSize(0) {}
uint64 ComShmSessionOption::GetChannelSize() { return channelSize; }
void ComShmSessionOption::SetChannelSize(uint64 size) { channelSize = size; }

}  // namespace Vorn
