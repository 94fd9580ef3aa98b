/*
 * The macro expands here, so callers get the built library's version text.
 */
#include "Platform/ComService/ComServiceVersion.h"

namespace Vorn {

const char* GetComServiceVersion() { return VORN_COMSERVICE_VERSION_TEXT; }

}  // namespace Vorn
