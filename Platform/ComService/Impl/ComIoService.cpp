/*
 * Defaults for a transport with no threads of its own to stop.
 */
#include "Platform/ComService/Impl/ComIoService.h"

namespace Vorn {

ComIoService::~ComIoService() = default;

void ComIoService::Stop() {}

bool ComIoService::IsOwnThread() const { return false; }

}  // namespace Vorn
