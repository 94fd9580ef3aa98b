#pragma once

#include <string>

namespace Vorn {

// The library's records in the system log: module "Vorn", level 2 (error), written only when the
// log takes them, the text verbatim (never read as a format). `sourcePath` is the writer's
// __FILE__; the record names it from its third separator counted from the end onwards
// ("Impl/NetTcp/ComNetTcpListener.cpp"). Any thread; never throws: a record that cannot be made
// is dropped.
void WriteComLog(const wchar_t* function, const char* sourcePath, int line,
                 const std::wstring& text) noexcept;

}  // namespace Vorn
