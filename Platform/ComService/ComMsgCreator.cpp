/*
 * Supplies the defaulted special members of a stateless abstract base; derived creators do the
 * actual construction.
 */
#include "Platform/ComService/ComMsgCreator.h"

namespace Vorn {

ComMsgCreator::ComMsgCreator() = default;
ComMsgCreator::ComMsgCreator(const ComMsgCreator&) = default;
ComMsgCreator& ComMsgCreator::operator=(const ComMsgCreator&) = default;
ComMsgCreator::~ComMsgCreator() = default;

}  // namespace Vorn
