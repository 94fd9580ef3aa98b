#pragma once

#include "Bases/SysLog.h"

namespace Vorn {

// The system's own log, SysLog's default sink: one object for the process, never destroyed.
SysLog::Sink& SystemLogSink();

}  // namespace Vorn
