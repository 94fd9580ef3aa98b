#pragma once

#include <string>

#include <boost/system/error_code.hpp>

#include "Platform/ComService/ComSessionCause.h"

namespace Vorn {

// The causes the transports record at their failure points (ComSession::RecordCause): one from
// a system error, with its code, category and text; one the library found itself, with its own
// text and code 0. `detail` is what the step worked on, an address or a device, as the transports
// write it for their log records; `text`, when given with an error, replaces the system's.
ComSessionCause CauseOf(int step, const boost::system::error_code& error,
                        const std::wstring& detail, const std::wstring& text = std::wstring());
ComSessionCause CauseOf(int step, const std::string& text = std::string(),
                        const std::wstring& detail = std::wstring());

}  // namespace Vorn
