/*
 * Keeps the requested channel size as given; it is 0 until SetChannelSize is called.
 */
#include "Platform/ComService/ComHeapSessionOption.h"

namespace Vorn {

ComHeapSessionOption::ComHeapSessionOption() : channelSize(0) {}
uint64 ComHeapSessionOption::GetChannelSize() { return channelSize; }
void ComHeapSessionOption::SetChannelSize(uint64 size) { channelSize = size; }

}  // namespace Vorn
