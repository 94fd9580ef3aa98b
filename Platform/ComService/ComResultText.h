#pragma once

#include <string>

#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

// A short English text for a result number of the service's operations (ComResult in
// ComServiceConstants.h), such as "bad argument"; for a number the service does not give,
// "unknown result N". Any thread.
VORN_COMSERVICE_API std::string ComResultText(int result);

// The same for a session status number (ComSessionStatus), such as "closed"; for another number,
// "unknown session status N".
VORN_COMSERVICE_API std::string ComStatusText(int status);

}  // namespace Vorn
