#pragma once

#include "Address.h"
#include "BenchCase.h"

namespace VornBench {

// The process that measures one case: it makes both ends (or its own end and a peer process
// for the other), measures, writes one RESULT or FAIL line to standard output and then tears
// down. The line comes before the teardown, so a teardown that hangs costs the row nothing.
int RunCase(const BenchCase& benchCase, double seconds);

// The peer process of a two-process case: the server end. Writes READY (or FAIL) once it
// listens, then sends (throughput) or echoes (latency) until its standard input closes.
int RunPeer(const BenchCase& benchCase, const Address& address, double seconds);

}  // namespace VornBench
