/*
 * Keeps the observer interface's copy operations and protected destructor out of line, so the
 * library holds their one definition.
 */
#include "Platform/ComService/ComServiceObserver.h"

namespace Vorn {

ComServiceObserver::ComServiceObserver() = default;
ComServiceObserver::ComServiceObserver(const ComServiceObserver&) = default;
ComServiceObserver& ComServiceObserver::operator=(const ComServiceObserver&) = default;
ComServiceObserver::~ComServiceObserver() = default;

}  // namespace Vorn
