/*
 * Turns the results of a benchmark run into a Markdown report and a gnuplot script, and has
 * gnuplot draw the picture when it is installed. The writers walk constant tables of transports,
 * peers, sizes, variants and goals and ask a lookup by case name for each measurement, so a case
 * that did not run costs a row or a cell and not the report. Negative figures in a measurement
 * stand for "not measured" and print as a dash or are left out. The results are only read, and
 * must outlive the lookup that points into them.
 */
#include "Report.h"

#include <nng/nng.h>
#include <sys/utsname.h>
#include <zmq.h>

#include <algorithm>
#include <boost/version.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace VornBench {

namespace {

// How each of our transports lines up with the peers: the peer transport of the same reach,
// or none. A transport without peers (TLS) gets rows of its own in the tables, and its line in
// the plot goes into the panel of the transport that names it as `alongside`.
struct Comparison {
    // The transport as our case names spell it; the scheme below is only for display.
    const char* ours;
    const char* scheme;
    // Null in this and the next three columns means that the peer has no transport of this reach.
    // The null goes straight into Lookup::Find, which answers it with no result.
    const char* zmq;
    const char* nng;
    const char* asio;
    const char* ring;
    const char* reach;
    // Names another row by its `ours`; null when no transport joins this one's panel.
    const char* alongside;
};

// The order of the rows is the order of the table rows and of the plot's panels. Four rows have a
// peer, which fills the 2 by 2 layout WritePlot asks for; a fifth with a peer needs a larger
// layout there.
const Comparison kComparisons[] = {
    {"heap", "heap://", "inproc", "inproc", nullptr, nullptr, "in one process", nullptr},
    {"shm", "shm://", "ipc", "ipc", nullptr, "shm", "between two processes", nullptr},
    {"tcp", "net.tcp://", "tcp", "tcp", "tcp", nullptr, "TCP on loopback", "tls"},
    {"tls", "net.tls://", nullptr, nullptr, nullptr, nullptr, "TLS on loopback", nullptr},
    {"udp", "net.udp://", nullptr, nullptr, "udp", nullptr, "UDP on loopback", nullptr},
};

// The pointer to member picks the peer's column of a Comparison, so that the writers can loop over
// the peers without naming one.
struct Peer {
    const char* system;
    const char* title;
    const char* Comparison::*transport;
};

// Header cells and row cells both loop over this array, so its order is the order of the peers'
// columns.
const Peer kPeers[] = {
    {"zmq", "ZeroMQ", &Comparison::zmq},
    {"nng", "NNG", &Comparison::nng},
    {"asio", "asio", &Comparison::asio},
    {"ring", "ring", &Comparison::ring},
};

// These sizes are looked up, not run: a case of another size is missing from the throughput table
// and the plot. WriteBesideTable uses them for round trips too, so a latency size shows there only
// if it is in this list as well.
const std::size_t kThroughputSizes[] = {64, 1024, kLargestDatagram, 65536, 1048576};
const std::size_t kLatencySizes[] = {64, 1024};

// The pattern must hold exactly one conversion for a double. Text beyond 63 characters is cut off,
// not overrun.
std::string Format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Three significant digits without an exponent (up to 999999).
std::string ThreeDigits(double value) {
    // Each bound lies where rounding would add a digit: 99.96 with one decimal would print as
    // 100.0, so it goes out as 100, and 9.996 goes out as 10.0 instead of 10.00.
    if (value >= 99.95) return Format("%.0f", value);
    if (value >= 9.995) return Format("%.1f", value);
    if (value >= 0.9995) return Format("%.2f", value);
    // Values below one lose their trailing zeros here: 0.01234 prints as 0.0123, 0.8 as 0.8 and 0
    // as 0.
    return Format("%.3g", value);
}

std::string MegabytesPerSecond(double bytesPerSecond) { return ThreeDigits(bytesPerSecond / 1e6); }

// 1234567 becomes 1.23 M and 12345 becomes 12.3 k. The unit is picked before rounding, so 999999
// prints as 1000 k.
std::string Count(double value) {
    if (value >= 1e6) return ThreeDigits(value / 1e6) + " M";
    if (value >= 1e3) return ThreeDigits(value / 1e3) + " k";
    return ThreeDigits(value);
}

// A larger unit is used only when it divides the size exactly, so no size is rounded: 65536 gives
// 64 KiB, but 1536 stays 1536 B.
std::string SizeText(std::size_t size) {
    if (size >= 1048576 && size % 1048576 == 0) return std::to_string(size / 1048576) + " MiB";
    if (size >= 1024 && size % 1024 == 0) return std::to_string(size / 1024) + " KiB";
    return std::to_string(size) + " B";
}

// A peer figure of zero, or a negative one for "not measured", gives a dash instead of a division;
// 300 against 200 gives 1.50.
std::string Ratio(double ours, double peer) { return peer > 0 ? ThreeDigits(ours / peer) : "–"; }

// A system that is not in kPeers keeps its own name, so its rows in the full list stay readable.
std::string SystemTitle(const std::string& system) {
    if (system == "vorn") return "ours";
    for (const Peer& peer : kPeers)
        if (system == peer.system) return peer.title;
    return system;
}

std::string TransportTitle(const std::string& system, const std::string& transport) {
    if (system == "vorn")
        for (const Comparison& comparison : kComparisons)
            if (transport == comparison.ours) return comparison.scheme;
    return transport;
}

// Markdown cells must not break the table.
std::string Cell(std::string text) {
    // The step of two passes the backslash and the bar just written; a step of one would find the
    // same bar again and never end.
    for (std::size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2)
        text.replace(at, 1, "\\|");
    return text;
}

// The results of a run by case.
class Lookup {
public:
    // Keeps only a reference, so building a Lookup copies no results.
    explicit Lookup(const CaseResults& measured) : results(measured) {}

    // The result of a case, or null when the case did not run.
    const CaseResult* FindResult(const BenchCase& wanted) const {
        // A linear search over full case names, variant included; if two results bear the same
        // name, the first is the one found.
        for (const CaseResult& result : results)
            if (result.benchCase.Name() == wanted.Name()) return &result;
        return nullptr;
    }

    // The median run of a case, or null when the case did not run (or `transport` is null).
    const Measurement* Find(const std::string& system, const char* transport,
                            const std::string& workload, std::size_t size,
                            const std::string& variant = "") const {
        // Callers pass a peer's column of a Comparison unchecked, so this test is what turns "no
        // such transport" into "no result".
        if (transport == nullptr) return nullptr;
        const CaseResult* result = FindResult({system, transport, workload, size, variant});
        // A failed run is returned as well, with ok false; that is how the tables tell "n/a" from
        // a dash.
        return result != nullptr ? &result->median : nullptr;
    }

    // A peer's run to set beside ours of `variant`: its own of the variant, or, for rotating
    // buffers and for copies, its plain one (the peers that copy what they send, or post one
    // buffer at a time, have nothing to rotate, and send as they always do); none for a variant
    // the peer does not run.
    const Measurement* FindPeer(const std::string& system, const char* transport,
                                const std::string& workload, std::size_t size,
                                const std::string& variant) const {
        // The peer's own run of the variant wins even when it failed: the cell then says n/a and
        // does not fall back to the plain run.
        if (const Measurement* own = Find(system, transport, workload, size, variant)) return own;
        // Two Sends and the 1 MiB channel change what is measured, so a peer without a run of its
        // own gets no figure for them.
        return variant == kRotating || variant == kSendCopy
                   ? Find(system, transport, workload, size)
                   : nullptr;
    }

private:
    // The results must outlive this object, and the pointers handed out point into them.
    const CaseResults& results;
};

// The variants a table shows rows of, after the plain rows, with what the row title adds.
struct VariantRow {
    // The variant as case names spell it; empty for the plain case.
    const char* variant;
    // Appended to the reach inside the parentheses of the first column, hence the leading comma.
    const char* title;
};

// The throughput and the latency table both go through these in order: every transport's plain
// rows first, then those of each variant. A variant that one of the workloads never ran simply
// adds no rows to that table.
const VariantRow kVariantRows[] = {
    {"", ""},
    {kSendCopy, ", SendCopy"},
    {kChannel1M, ", 1 MiB channel (ring: 1 MiB)"},
    {kRotating, ", 4 rotating buffers per side"},
    {kTwoSends, ", two Sends (header, body)"},
};

// Returns what follows the colon of the first line that starts with the key: "model name : X"
// gives "X". A file that cannot be read has no lines and gives "unknown".
std::string FirstLine(const std::string& path, const std::string& key) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (line.rfind(key, 0) == 0) {
            // The two characters skipped are the colon and the space that must follow it.
            std::size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

// Must run after the last case: it reads the load average itself for the "after" figure, while the
// one from before comes in with the facts.
void WriteMachine(std::ostream& out, const RunFacts& facts) {
    const double seconds = facts.seconds;
    const int repeat = facts.repeat;
    // Zeroed first, so that the release prints as empty text if uname fills nothing in.
    utsname system{};
    uname(&system);
    int major = 0, minor = 0, patch = 0;
    zmq_version(&major, &minor, &patch);
    // BOOST_VERSION packs three numbers: 108300 gives 108300 / 100000 = 1, 1083 % 1000 = 83 and
    // 108300 % 100 = 0, printed as 1.83.0. The two spaces before a newline make a Markdown line
    // break.
    out << "Machine: " << std::thread::hardware_concurrency() << " cores (nproc), "
        << FirstLine("/proc/cpuinfo", "model name") << ", Linux " << system.release << ".  \n"
        << "Load average (1, 5, 15 min): " << facts.loadBefore << " before the run, "
        << LoadAverages() << " after it.  \n"
        << "Peers: ZeroMQ " << major << '.' << minor << '.' << patch << ", NNG " << nng_version()
        << ", boost.asio of boost " << BOOST_VERSION / 100000 << '.' << BOOST_VERSION / 100 % 1000
        << '.' << BOOST_VERSION % 100
        << ", ring: a busy-polled shared-memory ring of this program's own.  \n"
        << "Each case runs in a process of its own for about " << seconds << " s (an idle case for "
        << 10 * seconds << " s)";
    // Goes on with the sentence above, which is only closed by the text after it.
    if (repeat > 1)
        out << ", " << repeat << " times in " << repeat
            << " rounds over all cases; every row is the case's run with the median figure";
    out << "; MB is 10^6 bytes; every ratio is ours divided by the peer's figure, so above 1 "
           "means more throughput but also more latency.\n\n";
}

// Header, rule line and rows each have four fixed columns and two per peer. A column added in one
// of them must be added in all three, or the Markdown table falls apart.
void WriteThroughputTable(std::ostream& out, const Lookup& lookup) {
    out << "## Throughput one way\n\n"
        << "| Transport (peers' transport) | Size | ours MB/s | ours msg/s |";
    for (const Peer& peer : kPeers)
        out << ' ' << peer.title << " MB/s | ours/" << peer.title << " |";
    out << "\n|---|---:|---:|---:|";
    for (std::size_t i = 0; i < sizeof kPeers / sizeof kPeers[0]; ++i) out << "---:|---:|";
    out << '\n';
    // The variant is the outermost loop, so rows of one variant stand together across all
    // transports.
    for (const VariantRow& row : kVariantRows) {
        for (const Comparison& comparison : kComparisons) {
            for (std::size_t size : kThroughputSizes) {
                const Measurement* ours =
                    lookup.Find("vorn", comparison.ours, "throughput", size, row.variant);
                // Our run decides whether there is a row. A peer's run of a size we did not run is
                // left to the full list and the plot.
                if (ours == nullptr) continue;
                out << "| " << comparison.scheme << " (" << comparison.reach << row.title << ") | "
                    << SizeText(size) << " | ";
                // A failed run of ours keeps its row, so that the failure shows and the peers'
                // figures can still be read; their ratios become dashes.
                if (ours->ok)
                    out << MegabytesPerSecond(ours->bytesPerSecond) << " | "
                        << Count(ours->messagesPerSecond);
                else
                    out << "n/a | n/a";
                out << " |";
                for (const Peer& peer : kPeers) {
                    const Measurement* other =
                        lookup.FindPeer(peer.system, comparison.*peer.transport, "throughput", size,
                                        row.variant);
                    // A dash means the peer did not run the case, n/a that its run failed. Each
                    // branch must write exactly two cells.
                    if (other == nullptr)
                        out << " – | – |";
                    else if (!other->ok)
                        out << " n/a | – |";
                    else
                        out << ' ' << MegabytesPerSecond(other->bytesPerSecond) << " | "
                            << (ours->ok ? Ratio(ours->bytesPerSecond, other->bytesPerSecond) : "–")
                            << " |";
                }
                out << '\n';
            }
        }
    }
    out << '\n';
}

// Only the median is tested, so a measurement without the figure must have a negative median;
// 12.34 and 45.6 give "12.3 / 45.6".
std::string MedianAndP99(double median, double p99) {
    return median < 0 ? "–" : ThreeDigits(median) + " / " + ThreeDigits(p99);
}

// Laid out like the throughput table, four fixed columns and two per peer, but each figure and
// each ratio is a pair: median first, then p99.
void WriteLatencyTable(std::ostream& out, const Lookup& lookup) {
    out << "## Round trip (median / p99, µs)\n\n"
        << "Send to sent: the time from the ping's Send to the report that the system is done "
           "with its buffer (`OnSessionSent` for ours, the write's or send's completion for "
           "the others that report one).\n\n"
        << "| Transport (peers' transport) | Size | ours | ours Send to sent |";
    for (const Peer& peer : kPeers) out << ' ' << peer.title << " | ours/" << peer.title << " |";
    out << "\n|---|---:|---:|---:|";
    for (std::size_t i = 0; i < sizeof kPeers / sizeof kPeers[0]; ++i) out << "---:|---:|";
    out << '\n';
    auto pair = [](const Measurement& m) { return MedianAndP99(m.medianUs, m.p99Us); };
    for (const VariantRow& row : kVariantRows) {
        for (const Comparison& comparison : kComparisons) {
            for (std::size_t size : kLatencySizes) {
                // As with throughput, a row exists only where ours ran; the send times in the
                // fourth column come from this same run and not from a case of their own.
                const Measurement* ours =
                    lookup.Find("vorn", comparison.ours, "latency", size, row.variant);
                if (ours == nullptr) continue;
                out << "| " << comparison.scheme << " (" << comparison.reach << row.title << ") | "
                    << SizeText(size) << " | " << (ours->ok ? pair(*ours) : "n/a") << " | "
                    << (ours->ok ? MedianAndP99(ours->sendMedianUs, ours->sendP99Us) : "n/a")
                    << " |";
                for (const Peer& peer : kPeers) {
                    const Measurement* other =
                        lookup.FindPeer(peer.system, comparison.*peer.transport, "latency", size,
                                        row.variant);
                    // Ours is still on top of the ratio, so here a value above 1 means we are
                    // slower: 12 µs against 8 µs gives 1.50.
                    if (other == nullptr)
                        out << " – | – |";
                    else if (!other->ok)
                        out << " n/a | – |";
                    else
                        out << ' ' << pair(*other) << " | "
                            << (ours->ok ? Ratio(ours->medianUs, other->medianUs) + " / " +
                                               Ratio(ours->p99Us, other->p99Us)
                                         : "–")
                            << " |";
                }
                out << '\n';
            }
        }
    }
    // The peers' send times have no column in the table, so they follow as one running line, from
    // the plain cases only.
    out << "\nSend to sent of the peers that report it (median / p99, µs):";
    for (const Comparison& comparison : kComparisons)
        for (const Peer& peer : kPeers)
            for (std::size_t size : kLatencySizes) {
                const Measurement* other =
                    lookup.Find(peer.system, comparison.*peer.transport, "latency", size);
                // A peer that reports no completion leaves the median negative and is passed over,
                // as is one that did not run or failed.
                if (other != nullptr && other->ok && other->sendMedianUs >= 0)
                    out << ' ' << peer.title << ' ' << comparison.*peer.transport << ' '
                        << SizeText(size) << ": "
                        << MedianAndP99(other->sendMedianUs, other->sendP99Us) << ';';
            }
    out << "\n\n";
}

// Takes a fraction of one core and leaves the sign to the caller: 0.0123 gives 1.230.
std::string Percent(double share) { return share < 0 ? "–" : Format("%.3f", share * 100); }

// No peers appear here: the table covers our transports only, with six columns that both branches
// below must fill.
void WriteIdleTable(std::ostream& out, const Lookup& lookup) {
    out << "## Idle\n\n"
        << "Connected sessions that carry nothing, the listeners stopped once every pair is in: "
           "the CPU of each process over the window as a share of one core (the peer process "
           "too for shm://), and, for a thousand sessions, the resident memory each session "
           "added (both processes together for shm://).\n\n"
        << "| Transport | Sessions | CPU, this process (% of a core) | CPU, peer process | "
           "resident bytes per session |\n|---|---:|---:|---:|---:|\n";
    for (const Comparison& comparison : kComparisons) {
        // The cast gives both elements one type, without which the braced list could not be looped
        // over.
        for (std::size_t sessions : {std::size_t(2), kMemorySessions}) {
            // For an idle case the size field of the case holds the number of sessions, not bytes.
            const Measurement* m = lookup.Find("vorn", comparison.ours, "idle", sessions);
            if (m == nullptr) continue;
            out << "| " << comparison.scheme << " (" << comparison.reach << ") | " << sessions
                << " | ";
            // The failure is free text and may hold a bar, so it goes through Cell. The two dashes
            // fill the columns for the peer's CPU and the memory.
            if (!m->ok)
                out << "n/a (" << Cell(m->failure) << ") | – | –";
            else
                out << Percent(m->cpuShare) << " | " << Percent(m->peerCpuShare) << " | "
                    << (m->bytesPerSession < 0 ? "–" : Format("%.0f", m->bytesPerSession));
            out << " |\n";
        }
    }
    out << '\n';
}

// Two cases of ours side by side: what TLS costs over TCP, a request sent as two Sends against
// one, copies sent against the sender's own buffers. The second case is set against the first.
struct Beside {
    // Shown as it stands in the first column; rows that differ only in workload share it.
    const char* what;
    const char* workload;
    // The first case is the base: its figure is the divisor of the last column.
    const char* firstTransport;
    const char* firstVariant;
    const char* secondTransport;
    const char* secondVariant;
};

// A pair need not have been run in full: rows appear only for the sizes at which both cases have a
// result.
const Beside kBesides[] = {
    {"net.tls:// against net.tcp://", "throughput", "tcp", "", "tls", ""},
    {"net.tls:// against net.tcp://", "latency", "tcp", "", "tls", ""},
    {"net.tcp://, two Sends (header, body) against one", "latency", "tcp", "", "tcp", kTwoSends},
    {"net.tls://, two Sends (header, body) against one", "latency", "tls", "", "tls", kTwoSends},
    {"heap://, SendCopy against Send", "throughput", "heap", "", "heap", kSendCopy},
    {"net.tcp://, SendCopy against Send", "throughput", "tcp", "", "tcp", kSendCopy},
};

void WriteBesideTable(std::ostream& out, const Lookup& lookup) {
    out << "## Ours beside ours\n\n"
        << "The second case set against the first, both of this run: MB/s one way, or the round "
           "trip's median / p99 in µs.\n\n"
        << "| Comparison | Workload | Size | first | second | second/first |\n"
        << "|---|---|---:|---:|---:|---:|\n";
    for (const Beside& beside : kBesides) {
        // Compared as a string because both sides are C strings; a bare comparison would look at
        // the addresses.
        const bool throughput = std::string(beside.workload) == "throughput";
        // One formatter for both cases of a row, so that they always show the same kind of figure.
        auto figure = [&](const Measurement& m) {
            return throughput ? MegabytesPerSecond(m.bytesPerSecond)
                              : MedianAndP99(m.medianUs, m.p99Us);
        };
        // Round trips go through the throughput sizes too; sizes without a latency case are
        // dropped by the null test below.
        for (std::size_t size : kThroughputSizes) {
            const Measurement* first = lookup.Find("vorn", beside.firstTransport, beside.workload,
                                                   size, beside.firstVariant);
            const Measurement* second = lookup.Find("vorn", beside.secondTransport, beside.workload,
                                                    size, beside.secondVariant);
            if (first == nullptr || second == nullptr) continue;
            out << "| " << beside.what << " | " << (throughput ? "one way" : "round trip") << " | "
                << SizeText(size) << " | " << (first->ok ? figure(*first) : "n/a") << " | "
                << (second->ok ? figure(*second) : "n/a") << " | ";
            // The reading turns with the workload: one way, 800 MB/s against 1000 gives 0.8 and
            // the second case is slower, while for round trips slower means above 1.
            if (!first->ok || !second->ok)
                out << "–";
            else if (throughput)
                out << Ratio(second->bytesPerSecond, first->bytesPerSecond);
            else
                out << Ratio(second->medianUs, first->medianUs) << " / "
                    << Ratio(second->p99Us, first->p99Us);
            out << " |\n";
        }
    }
    out << '\n';
}

// A goal of the library, as one line of the report.
enum class Quantity {
    Rate,       // ours / the peer's, bytes per second
    RoundTrip,  // ours / the peer's, median round trip
    Loss,       // ours minus the peer's share of datagrams lost, in percentage points
    Cpu,        // the busier process's CPU, % of a core (no peer)
    Memory,     // resident bytes per session (no peer)
    Noticed,    // ms from a partner's death to its report (no peer)
};

// Both names must be in the form BenchCase::FromName reads. The quantity fixes the unit of the
// value and so of the bound: a plain ratio, percentage points, percent of a core, bytes or
// milliseconds.
struct Goal {
    const char* what;
    const char* ours;  // case name
    const char* peer;  // case name; empty for a goal on ours alone
    Quantity quantity;
    bool atLeast;  // the value must be at least the bound, else at most
    double bound;  // negative: the figure is only reported
};

// Rate divides bytes per second even where the text says msg/s or datagrams/s; both cases have the
// same message size, so the ratio is the same. The peer may be a case of ours, as with two Sends
// against one. The memory bounds are sums of their parts: 51200 + 51200 + 16384 allows 118784
// bytes per session.
const Goal kGoals[] = {
    {"heap:// 64 B MB/s vs ZeroMQ inproc", "vorn/heap/throughput/64", "zmq/inproc/throughput/64",
     Quantity::Rate, true, 4},
    {"heap:// 1 KiB MB/s vs ZeroMQ inproc", "vorn/heap/throughput/1024",
     "zmq/inproc/throughput/1024", Quantity::Rate, true, 1.5},
    {"heap:// 64 KiB MB/s vs ZeroMQ inproc", "vorn/heap/throughput/65536",
     "zmq/inproc/throughput/65536", Quantity::Rate, true, 2},
    {"heap:// 1 MiB MB/s vs ZeroMQ inproc", "vorn/heap/throughput/1048576",
     "zmq/inproc/throughput/1048576", Quantity::Rate, true, 2},
    {"heap:// 64 B round trip, 4 rotating buffers, vs ZeroMQ inproc",
     "vorn/heap/latency/64/rotating4", "zmq/inproc/latency/64", Quantity::RoundTrip, false, 0.5},
    {"shm:// 64 B round trip, 4 rotating buffers, vs ZeroMQ ipc", "vorn/shm/latency/64/rotating4",
     "zmq/ipc/latency/64", Quantity::RoundTrip, false, 0.5},
    {"net.tcp:// 64 B msg/s vs ZeroMQ tcp", "vorn/tcp/throughput/64", "zmq/tcp/throughput/64",
     Quantity::Rate, true, 1.5},
    {"net.tcp:// 1 KiB msg/s vs ZeroMQ tcp", "vorn/tcp/throughput/1024", "zmq/tcp/throughput/1024",
     Quantity::Rate, true, 2},
    {"net.tcp:// 64 KiB MB/s vs plain asio", "vorn/tcp/throughput/65536",
     "asio/tcp/throughput/65536", Quantity::Rate, true, 1.1},
    {"net.tcp:// 1 MiB MB/s vs plain asio", "vorn/tcp/throughput/1048576",
     "asio/tcp/throughput/1048576", Quantity::Rate, true, 1.1},
    {"net.tcp:// 64 B round trip vs plain asio", "vorn/tcp/latency/64", "asio/tcp/latency/64",
     Quantity::RoundTrip, false, 1},
    {"net.tcp:// 64 B round trip, two Sends (header, body), vs one Send",
     "vorn/tcp/latency/64/twosends", "vorn/tcp/latency/64", Quantity::RoundTrip, false, 1.2},
    {"net.tcp:// 1 KiB round trip, two Sends (header, body), vs one Send",
     "vorn/tcp/latency/1024/twosends", "vorn/tcp/latency/1024", Quantity::RoundTrip, false, 1.2},
    {"shm:// 64 KiB MB/s, 1 MiB channel, vs the ring of 1 MiB",
     "vorn/shm/throughput/65536/channel1m", "ring/shm/throughput/65536/channel1m", Quantity::Rate,
     true, 0.5},
    {"shm:// 64 KiB MB/s, default channel, vs the ring of the default size",
     "vorn/shm/throughput/65536", "ring/shm/throughput/65536", Quantity::Rate, true, 0.5},
    {"net.udp:// 64 B datagrams/s vs plain asio", "vorn/udp/throughput/64",
     "asio/udp/throughput/64", Quantity::Rate, true, 1.5},
    {"net.udp:// 64 B loss, ours minus plain asio's (points)", "vorn/udp/throughput/64",
     "asio/udp/throughput/64", Quantity::Loss, false, 0},
    {"idle heap:// pair, % of a core per process", "vorn/heap/idle/2", "", Quantity::Cpu, false,
     0.2},
    {"idle shm:// pair, % of a core per process", "vorn/shm/idle/2", "", Quantity::Cpu, false, 0.2},
    {"idle net.tcp:// pair, % of a core per process", "vorn/tcp/idle/2", "", Quantity::Cpu, false,
     0.2},
    {"idle net.udp:// pair, % of a core per process", "vorn/udp/idle/2", "", Quantity::Cpu, false,
     0.2},
    {"1000 idle heap:// sessions, % of a core", "vorn/heap/idle/1000", "", Quantity::Cpu, false, 1},
    {"idle heap:// session, resident bytes (ring, receive buffer and 16 KiB)",
     "vorn/heap/idle/1000", "", Quantity::Memory, false, 51200 + 51200 + 16384},
    {"idle net.tcp:// session, resident bytes (receive buffer and 16 KiB)", "vorn/tcp/idle/1000",
     "", Quantity::Memory, false, 51200 + 16384},
    {"idle shm:// session, resident bytes", "vorn/shm/idle/1000", "", Quantity::Memory, false, -1},
    {"shm:// partner's process killed: noticed after ms", "vorn/shm/partnergone/2", "",
     Quantity::Noticed, false, 200},
};

// The goal's value for one run of ours and, when it has a peer, the peer's; false when a run
// is missing, failed or lacks the figure.
bool GoalValue(const Goal& goal, const Measurement* ours, const Measurement* peer, double& value) {
    if (ours == nullptr || !ours->ok) return false;
    const bool needsPeer = goal.peer[0] != '\0';
    // Rate, RoundTrip and Loss use the peer below without another test, so a goal with one of
    // these quantities must name a peer.
    if (needsPeer && (peer == nullptr || !peer->ok)) return false;
    switch (goal.quantity) {
        case Quantity::Rate:
            // Guards the division; a peer that moved nothing gives no ratio.
            if (peer->bytesPerSecond <= 0) return false;
            value = ours->bytesPerSecond / peer->bytesPerSecond;
            return true;
        case Quantity::RoundTrip:
            if (peer->medianUs <= 0) return false;
            value = ours->medianUs / peer->medianUs;
            return true;
        case Quantity::Loss:
            // A negative loss means that it was not counted. With 0.02 lost by ours and 0.05 by
            // the peer the value is -3 points, which meets "at most 0".
            if (ours->loss < 0 || peer->loss < 0) return false;
            value = (ours->loss - peer->loss) * 100;
            return true;
        case Quantity::Cpu:
            // Where there is no second process its share is negative and the maximum drops it:
            // 0.001 and -1 give 0.1 %.
            value = std::max(ours->cpuShare, ours->peerCpuShare) * 100;
            return ours->cpuShare >= 0;
        case Quantity::Memory:
            value = ours->bytesPerSession;
            return value >= 0;
        case Quantity::Noticed:
            // For this workload the median field carries the time until the death was noticed, in
            // µs: 150000 gives 150 ms.
            value = ours->medianUs / 1000;
            return true;
    }
    // No enumerator gets here, since each case above returns.
    return false;
}

// Formats bounds and values alike, so target and figure can be compared at sight: a CPU bound of
// 0.2 prints as 0.200, as precisely as the measured share.
std::string GoalText(const Goal& goal, double value) {
    return goal.quantity == Quantity::Memory    ? Format("%.0f", value)
           : goal.quantity == Quantity::Noticed ? Format("%.1f", value)
           : goal.quantity == Quantity::Loss || goal.quantity == Quantity::Cpu
               ? Format("%.3f", value)
               : ThreeDigits(value);
}

// A value equal to the bound meets the goal in both directions.
bool Meets(const Goal& goal, double value) {
    return goal.atLeast ? value >= goal.bound : value <= goal.bound;
}

// One line per goal: the bound, the value from the median runs, the value of every round, and
// whether it is met: in the median runs and in at least four rounds of five (for any count of
// rounds, at least four fifths, rounded up).
void WriteGoals(std::ostream& out, const Lookup& lookup, int repeat) {
    out << "## Goals\n\n"
        << "Met: in the median runs and in at least four fifths of the rounds (rounded up).\n\n"
        << "| Goal | Target | Median runs | Rounds | Met |\n|---|---|---:|---|---|\n";
    // Five rounds need 4, three need ceil(2.4) = 3 and one needs 1. The count comes from the
    // rounds asked for, so a case with fewer runs than that has to reach the same number.
    const std::size_t needed = static_cast<std::size_t>(std::ceil(repeat * 0.8));
    for (const Goal& goal : kGoals) {
        BenchCase oursCase;
        BenchCase peerCase;
        // The names become cases because the lookup searches by case; an unset peer case is never
        // looked up.
        BenchCase::FromName(goal.ours, oursCase);
        const bool needsPeer = goal.peer[0] != '\0';
        if (needsPeer) BenchCase::FromName(goal.peer, peerCase);
        const CaseResult* ours = lookup.FindResult(oursCase);
        const CaseResult* peer = needsPeer ? lookup.FindResult(peerCase) : nullptr;
        // A goal whose cases were not run, as when only some cases were chosen, is left out. One
        // whose run failed stays and shows n/a.
        if (ours == nullptr || (needsPeer && peer == nullptr)) continue;
        const std::string target =
            goal.bound < 0
                ? "reported"
                : std::string(goal.atLeast ? "at least " : "at most ") + GoalText(goal, goal.bound);
        out << "| " << goal.what << " | " << target << " | ";
        // Stays 0 when GoalValue fails, so it counts only together with medianKnown.
        double value = 0;
        const bool medianKnown =
            GoalValue(goal, &ours->median, peer != nullptr ? &peer->median : nullptr, value);
        const bool medianMet = medianKnown && Meets(goal, value);
        out << (medianKnown ? GoalText(goal, value) : "n/a") << " | ";
        std::size_t roundsMet = 0;
        // Round by round, ours is set against the peer's run of the same index, so each ratio
        // compares runs of one round.
        for (std::size_t round = 0; round < ours->runs.size(); ++round) {
            // A peer with fewer runs gives null here, and a goal that needs it shows n/a for the
            // round.
            const Measurement* peerRun =
                peer != nullptr && round < peer->runs.size() ? &peer->runs[round] : nullptr;
            double roundValue = 0;
            const bool known = GoalValue(goal, &ours->runs[round], peerRun, roundValue);
            // A round without a value counts as not met: with five rounds, two of them unknown, at
            // most 3 can be met and the goal fails whatever the median says.
            if (known && Meets(goal, roundValue)) ++roundsMet;
            out << (round ? ", " : "") << (known ? GoalText(goal, roundValue) : "n/a");
        }
        // The order of the tests matters: a figure that is only reported gets no verdict, even
        // when it is unknown, and an unknown median is n/a and not a miss.
        out << " | "
            << (goal.bound < 0                     ? "–"
                : !medianKnown                     ? "n/a"
                : medianMet && roundsMet >= needed ? "met"
                                                   : "not met")
            << " |\n";
    }
    out << '\n';
}

// Failure is tested first, since the figures of a failed run mean nothing; what is none of the
// special workloads ends as a round trip.
std::string ResultText(const BenchCase& benchCase, const Measurement& m) {
    if (!m.ok) return "n/a (" + m.failure + ")";
    // The same field that holds the round trip's median elsewhere holds the time to notice here,
    // so this case must be caught before the last one.
    if (benchCase.PartnerGone())
        return "the partner's death noticed after " + Format("%.1f", m.medianUs / 1000) + " ms";
    if (benchCase.Idle()) {
        std::string text = Percent(m.cpuShare) + " % of a core";
        // Set only when a second process was measured; otherwise the part is left out.
        if (m.peerCpuShare >= 0) text += ", peer " + Percent(m.peerCpuShare) + " %";
        if (m.bytesPerSession >= 0)
            text += ", " + Format("%.0f", m.bytesPerSession) + " resident bytes per session";
        return text;
    }
    if (benchCase.Throughput()) {
        std::string text = MegabytesPerSecond(m.bytesPerSecond) + " MB/s, " +
                           Count(m.messagesPerSecond) + " msg/s";
        // Loss is a fraction, given only where it was counted: 0.0123 prints as 1.2 % lost.
        if (m.loss >= 0) text += ", " + Format("%.1f", m.loss * 100) + " % lost";
        return text;
    }
    std::string text = "median " + ThreeDigits(m.medianUs) + " µs, p99 " + ThreeDigits(m.p99Us) +
                       " µs, " + std::to_string(m.samples) + " round trips";
    if (m.lost > 0) text += ", " + std::to_string(m.lost) + " lost";
    // A system that does not report when a send is done leaves this negative.
    if (m.sendMedianUs >= 0)
        text += ", Send to sent " + MedianAndP99(m.sendMedianUs, m.sendP99Us) + " µs";
    return text;
}

// The title names the workload in words but gives the variant just as the case name spells it.
std::string WorkloadTitle(const BenchCase& c) {
    const std::string title = c.Throughput()    ? "one way"
                              : c.Idle()        ? "idle sessions"
                              : c.PartnerGone() ? "partner's process killed"
                                                : "round trip";
    return c.variant.empty() ? title : title + ", " + c.variant;
}

// The one table that leaves nothing out: each result gets a row, in the order of the results,
// failures with their reason.
void WriteAllRows(std::ostream& out, const CaseResults& results) {
    out << "## Every case\n\n| System | Transport | Workload | Size | Result "
           "|\n|---|---|---|---:|---|\n";
    for (const CaseResult& result : results) {
        const BenchCase& c = result.benchCase;
        // An idle case prints its size as a bare number because it counts sessions.
        out << "| " << SystemTitle(c.system) << " | " << TransportTitle(c.system, c.transport)
            << " | " << WorkloadTitle(c) << " | "
            << (c.Idle() ? std::to_string(c.size) : SizeText(c.size)) << " | "
            << Cell(ResultText(c, result.median)) << " |\n";
    }
}

// The plot: one panel per reach that has peers, one line per system and transport; a transport
// of ours without peers is drawn in the panel of the one it goes alongside.
void WritePlot(std::ostream& out, const CaseResults& results) {
    // The output name is relative, so the script has to be run from the folder it lies in.
    // Settings made here hold for all panels.
    out << "set terminal pngcairo size 1400,1000 font \"sans,10\"\n"
        << "set output \"throughput.png\"\n"
        << "set multiplot layout 2,2 title \"Throughput one way against message size (loopback, "
        << std::thread::hardware_concurrency() << " cores)\"\n"
        << "set logscale xy\nset grid\nset key top left\n"
        << "set xlabel \"message size\"\nset ylabel \"MB/s\"\n";
    const Lookup lookup(results);
    // Runs on across the panels, so that each data block of the script has a name of its own: $s0,
    // $s1 and so on.
    int block = 0;
    for (const Comparison& comparison : kComparisons) {
        // True when at least one peer has a transport of this reach. A row without one gets no
        // panel and appears only where another row names it as alongside.
        bool peered = false;
        for (const Peer& peer : kPeers) peered = peered || comparison.*peer.transport != nullptr;
        if (!peered) continue;
        std::vector<std::pair<std::string, std::string>> series;  // (datablock, title)
        // Writes the points into the script at once and remembers the block's name; the plot
        // command, which must come after all its blocks, is built from these names.
        auto add = [&](const std::string& system, const char* transport, const std::string& title) {
            std::ostringstream points;
            for (std::size_t size : kThroughputSizes) {
                const Measurement* m = lookup.Find(system, transport, "throughput", size);
                // One point per line, size and then MB/s. A missing or failed run leaves its point
                // out, and the line joins its neighbours.
                if (m != nullptr && m->ok) points << size << ' ' << m->bytesPerSecond / 1e6 << '\n';
            }
            // Nothing is written for a series without points, so the plot command never refers to
            // an empty block.
            if (points.str().empty()) return;
            const std::string name = "$s" + std::to_string(block++);
            out << name << " << EOD\n" << points.str() << "EOD\n";
            series.emplace_back(name, title);
        };
        // Ours comes first, then the transport alongside, then the peers, which is also the order
        // in the key. Only plain runs are drawn, no variants.
        add("vorn", comparison.ours, std::string("ours ") + comparison.scheme);
        if (comparison.alongside != nullptr)
            add("vorn", comparison.alongside,
                std::string("ours ") + TransportTitle("vorn", comparison.alongside));
        for (const Peer& peer : kPeers)
            if (comparison.*peer.transport != nullptr)
                add(peer.system, comparison.*peer.transport,
                    std::string(peer.title) + ' ' + comparison.*peer.transport);
        out << "set title \"" << comparison.scheme << " and its peers, " << comparison.reach
            << "\"\n";
        // gnuplot carries range and ticks over to the next panel, so both branches must set both.
        // The axis is logarithmic and cannot start at 0.
        if (std::string(comparison.ours) == "udp")
            out << "set xrange [40:80000]\nset xtics (\"64 B\" 64, \"1 KiB\" 1024, \"50 KiB\" "
                   "51200)\n";
        else
            out << "set xrange [40:1600000]\n"
                << "set xtics (\"64 B\" 64, \"1 KiB\" 1024, \"64 KiB\" 65536, \"1 MiB\" 1048576)\n";
        // A plot command without series would be an error. Skipping to the next cell leaves this
        // one blank and keeps the later panels in place.
        if (series.empty()) {
            out << "set multiplot next\n";
            continue;
        }
        out << "plot ";
        // All series of a panel go into one plot command, parted by commas; a second command would
        // start the next panel.
        for (std::size_t i = 0; i < series.size(); ++i)
            out << (i ? ", " : "") << series[i].first << " using 1:2 with linespoints lw 2 title \""
                << series[i].second << '"';
        out << '\n';
    }
    out << "unset multiplot\n";
}

}  // namespace

// Gives the one number that stands for a run. It grows with speed for throughput but with cost for
// the other workloads, so it orders runs of the same case only. It does not look at ok; that is up
// to the caller.
double Figure(const BenchCase& benchCase, const Measurement& measurement) {
    if (benchCase.Throughput()) return measurement.bytesPerSecond;
    // The busier process counts; a negative share for an absent second process loses to any real
    // one.
    if (benchCase.Idle()) return std::max(measurement.cpuShare, measurement.peerCpuShare);
    return measurement.medianUs;
}

// Takes the first three fields of the file and leaves the rest. If it cannot be read, the three
// stay empty and only the commas remain.
std::string LoadAverages() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + ", " + five + ", " + fifteen;
}

// The directory must exist, as opening a file does not create its folder. False means that the
// report or the script could not be written in full; trouble with gnuplot does not make it false.
bool WriteReport(const CaseResults& results, const std::string& directory, const RunFacts& facts) {
    const Lookup lookup(results);
    std::ofstream markdown(directory + "/results.md");
    markdown << "# Benchmark results\n\n";
    WriteMachine(markdown, facts);
    WriteGoals(markdown, lookup, facts.repeat);
    WriteThroughputTable(markdown, lookup);
    WriteLatencyTable(markdown, lookup);
    WriteIdleTable(markdown, lookup);
    WriteBesideTable(markdown, lookup);
    markdown << "![Throughput against message size](throughput.png)\n\n";
    WriteAllRows(markdown, results);
    std::ofstream plot(directory + "/throughput.gp");
    WritePlot(plot, results);
    // Closing flushes what is still buffered, so a full disk shows in the test below, and gnuplot
    // finds the whole script on disk.
    markdown.close();
    plot.close();
    if (!markdown || !plot) return false;
    // The shell's own lookup decides whether gnuplot can be run; its output is thrown away and
    // only the exit status counts.
    if (std::system("command -v gnuplot >/dev/null 2>&1") == 0) {
        // The change of folder makes the script's relative output name land beside the report,
        // where its image link expects it.
        const std::string command = "cd '" + directory + "' && gnuplot throughput.gp";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "vornbench: gnuplot failed; throughput.gp is left in %s\n",
                         directory.c_str());
    } else {
        std::fprintf(stderr, "vornbench: no gnuplot on the PATH; throughput.png not made\n");
    }
    // Reached without a picture too: the tables stand on their own, and the message on stderr
    // tells what happened.
    return true;
}

}  // namespace VornBench
