#pragma once

namespace Vorn {

// The calling process's id.
unsigned int GetProcessId();
// Nonzero while a live process with this id exists (a zombie counts as gone).
int IsExistProcess(unsigned int processId);

}  // namespace Vorn
