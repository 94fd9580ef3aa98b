#pragma once

namespace vorncat {

// `vorncat demo`: every transport end to end on this machine, one table on standard output.
// Returns the exit code: 0 when every row passed. Never waits past its bounds: a row that does
// not finish in time is reported as hung, and the process then ends without waiting for it.
int RunDemo();

}  // namespace vorncat
