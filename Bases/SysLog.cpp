#include "Bases/SysLog.h"

#include <mutex>

#include "Bases/SystemLogSink.h"

namespace Vorn {

namespace {

// Guards the sink pointer and serialises calls into the sink; recursive so that a sink may log.
std::recursive_mutex& SinkLock() {
    static std::recursive_mutex lock;
    return lock;
}

SysLog::Sink* currentSink = &SystemLogSink();  // guarded by SinkLock()

}  // namespace

SysLog::Sink* SysLog::SetSink(Sink* sink) {
    std::lock_guard<std::recursive_mutex> guard(SinkLock());
    Sink* former = currentSink;
    currentSink = sink;
    return former;
}

void SysLog::SetDefaultSink() { SetSink(&SystemLogSink()); }

bool SysLog::IsEnabled(const std::wstring& module, int level) {
    std::lock_guard<std::recursive_mutex> guard(SinkLock());
    return currentSink != nullptr && currentSink->IsEnabled(module, level);
}

void SysLog::WriteLog(const std::wstring& module, int level, const Location& location,
                      const std::wstring& text) {
    std::lock_guard<std::recursive_mutex> guard(SinkLock());
    if (currentSink != nullptr && currentSink->IsEnabled(module, level))
        currentSink->Write(module, level, location, text);
}

}  // namespace Vorn
