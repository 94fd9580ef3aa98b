#pragma once

#include <string>
#include <vector>

#include "BenchCase.h"
#include "Workload.h"

namespace VornBench {

// A case with its runs, one per round in the order of the rounds, and the run that stands for
// them (the one with the median figure, or a failed one).
struct CaseResult {
    BenchCase benchCase;
    Measurement median;
    std::vector<Measurement> runs;
};

using CaseResults = std::vector<CaseResult>;

// The figure a case's runs are ranked by: MB/s one way, the median round trip, the CPU share of
// an idle case's busier process.
double Figure(const BenchCase& benchCase, const Measurement& measurement);

// What the report says of the run besides its figures: how long each case measured, how many
// rounds, and the load average of the machine before the run.
struct RunFacts {
    double seconds = 1;
    int repeat = 1;
    std::string loadBefore;
};

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string LoadAverages();

// Writes `directory`/results.md (the goals met or not, the comparison tables, ratio of ours to
// each peer, and every row measured) and `directory`/throughput.gp (the plot with its data), and
// renders throughput.png from it when gnuplot is on the PATH. False when a file cannot be
// written.
bool WriteReport(const CaseResults& results, const std::string& directory, const RunFacts& facts);

}  // namespace VornBench
