#pragma once

#include "Args.h"
#include "Url.h"

namespace vorncat {

// `vorncat bench URL`: the round trip of small pings, then the throughput of a stream of
// --size messages echoed back for --duration seconds, against an echoing end that the bench runs
// itself or that runs at the URL already (--peer). A progress line goes to standard error, the
// results to standard output. Returns the exit code.
int RunBench(const Args& args, const Url& url);

}  // namespace vorncat
