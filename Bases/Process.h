#pragma once

namespace Vorn {

// The calling process's id.
unsigned int GetProcessId();
// Nonzero while a live process with this id exists. A zombie counts as gone once all of its
// threads have ended: until then they still hold what the process holds.
int IsExistProcess(unsigned int processId);

}  // namespace Vorn
