#include "Platform/ComService/Impl/ComIoService.h"

namespace Vorn {

ComIoService::~ComIoService() = default;

void ComIoService::Stop() {}

}  // namespace Vorn
