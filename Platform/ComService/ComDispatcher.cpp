/*
 * Stores the factory pointer for derived dispatchers; copies share the same factory, and the
 * destructor does not delete it.
 */
#include "Platform/ComService/ComDispatcher.h"

namespace Vorn {

ComDispatcher::ComDispatcher() : factory(nullptr) {}
ComDispatcher::ComDispatcher(const ComDispatcher&) = default;
ComDispatcher& ComDispatcher::operator=(const ComDispatcher&) = default;
ComDispatcher::~ComDispatcher() = default;

void ComDispatcher::SetMsgFactory(ComMsgFactory* value) { factory = value; }

}  // namespace Vorn
