/*
 * Stores the requested buffer size unchecked; the sessions apply their own minimum, so the getter
 * can return less than a session uses.
 */
#include "Platform/ComService/ComSessionOption.h"

namespace Vorn {

ComSessionOption::ComSessionOption() : bufferSize(0) {}
ComSessionOption::ComSessionOption(const ComSessionOption& other) = default;
ComSessionOption& ComSessionOption::operator=(const ComSessionOption& other) = default;
ComSessionOption::~ComSessionOption() = default;

uint64 ComSessionOption::GetBufferSize() { return bufferSize; }
void ComSessionOption::SetBufferSize(uint64 size) { bufferSize = size; }

}  // namespace Vorn
