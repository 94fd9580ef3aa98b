#pragma once

#include <string>
#include <utility>
#include <vector>

#include "BenchCase.h"
#include "Workload.h"

namespace VornBench {

using CaseResults = std::vector<std::pair<BenchCase, Measurement>>;

// Writes `directory`/results.md (the comparison tables, ratio of ours to each peer, and every
// row measured) and `directory`/throughput.gp (the plot with its data), and renders
// throughput.png from it when gnuplot is on the PATH. `repeat` is the number of runs each row
// is the median of. False when a file cannot be written.
bool WriteReport(const CaseResults& results, const std::string& directory, double seconds,
                 int repeat);

}  // namespace VornBench
