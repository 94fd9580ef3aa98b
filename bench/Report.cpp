#include "Report.h"

#include <nng/nng.h>
#include <sys/utsname.h>
#include <zmq.h>

#include <boost/version.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace VornBench {

namespace {

// How each of our transports lines up with the peers: the peer transport of the same reach,
// or none.
struct Comparison {
    const char* ours;
    const char* scheme;
    const char* zmq;
    const char* nng;
    const char* asio;
    const char* ring;
    const char* reach;
};

const Comparison kComparisons[] = {
    {"heap", "heap://", "inproc", "inproc", nullptr, nullptr, "in one process"},
    {"shm", "shm://", "ipc", "ipc", nullptr, "shm", "between two processes"},
    {"tcp", "net.tcp://", "tcp", "tcp", "tcp", nullptr, "TCP on loopback"},
    {"udp", "net.udp://", nullptr, nullptr, "udp", nullptr, "UDP on loopback"},
};

struct Peer {
    const char* system;
    const char* title;
    const char* Comparison::*transport;
};

const Peer kPeers[] = {
    {"zmq", "ZeroMQ", &Comparison::zmq},
    {"nng", "NNG", &Comparison::nng},
    {"asio", "asio", &Comparison::asio},
    {"ring", "ring", &Comparison::ring},
};

const std::size_t kThroughputSizes[] = {64, 1024, kLargestDatagram, 65536, 1048576};
const std::size_t kLatencySizes[] = {64, 1024};

std::string Format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Three significant digits without an exponent (up to 999999).
std::string ThreeDigits(double value) {
    if (value >= 99.95) return Format("%.0f", value);
    if (value >= 9.995) return Format("%.1f", value);
    if (value >= 0.9995) return Format("%.2f", value);
    return Format("%.3g", value);
}

std::string MegabytesPerSecond(double bytesPerSecond) { return ThreeDigits(bytesPerSecond / 1e6); }

std::string Count(double value) {
    if (value >= 1e6) return ThreeDigits(value / 1e6) + " M";
    if (value >= 1e3) return ThreeDigits(value / 1e3) + " k";
    return ThreeDigits(value);
}

std::string SizeText(std::size_t size) {
    if (size >= 1048576 && size % 1048576 == 0) return std::to_string(size / 1048576) + " MiB";
    if (size >= 1024 && size % 1024 == 0) return std::to_string(size / 1024) + " KiB";
    return std::to_string(size) + " B";
}

std::string Ratio(double ours, double peer) { return peer > 0 ? ThreeDigits(ours / peer) : "–"; }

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
    for (std::size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2)
        text.replace(at, 1, "\\|");
    return text;
}

class Lookup {
public:
    explicit Lookup(const CaseResults& measured) : results(measured) {}

    // The measurement of a case, or null when the case did not run.
    const Measurement* Find(const std::string& system, const char* transport,
                            const std::string& workload, std::size_t size) const {
        if (transport == nullptr) return nullptr;
        for (const auto& result : results)
            if (result.first.system == system && result.first.transport == transport &&
                result.first.workload == workload && result.first.size == size)
                return &result.second;
        return nullptr;
    }

private:
    const CaseResults& results;
};

std::string FirstLine(const std::string& path, const std::string& key) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (line.rfind(key, 0) == 0) {
            std::size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

void WriteMachine(std::ostream& out, double seconds, int repeat) {
    utsname system{};
    uname(&system);
    int major = 0, minor = 0, patch = 0;
    zmq_version(&major, &minor, &patch);
    out << "Machine: " << std::thread::hardware_concurrency() << " cores (nproc), "
        << FirstLine("/proc/cpuinfo", "model name") << ", Linux " << system.release << ".  \n"
        << "Peers: ZeroMQ " << major << '.' << minor << '.' << patch << ", NNG " << nng_version()
        << ", boost.asio of boost " << BOOST_VERSION / 100000 << '.' << BOOST_VERSION / 100 % 1000
        << '.' << BOOST_VERSION % 100
        << ", ring: a busy-polled shared-memory ring of this program's own.  \n"
        << "Each case runs in a process of its own for about " << seconds << " s";
    if (repeat > 1)
        out << ", " << repeat << " times in " << repeat
            << " rounds over all cases; every row is the case's run with the median figure";
    out << "; MB is 10^6 bytes; every ratio is ours divided by the peer's figure, so above 1 "
           "means more throughput but also more latency.\n\n";
}

void WriteThroughputTable(std::ostream& out, const Lookup& lookup) {
    out << "## Throughput one way\n\n"
        << "| Transport (peers' transport) | Size | ours MB/s | ours msg/s |";
    for (const Peer& peer : kPeers)
        out << ' ' << peer.title << " MB/s | ours/" << peer.title << " |";
    out << "\n|---|---:|---:|---:|";
    for (std::size_t i = 0; i < sizeof kPeers / sizeof kPeers[0]; ++i) out << "---:|---:|";
    out << '\n';
    for (const Comparison& comparison : kComparisons) {
        for (std::size_t size : kThroughputSizes) {
            const Measurement* ours = lookup.Find("vorn", comparison.ours, "throughput", size);
            if (ours == nullptr) continue;
            out << "| " << comparison.scheme << " (" << comparison.reach << ") | " << SizeText(size)
                << " | ";
            if (ours->ok)
                out << MegabytesPerSecond(ours->bytesPerSecond) << " | "
                    << Count(ours->messagesPerSecond);
            else
                out << "n/a | n/a";
            out << " |";
            for (const Peer& peer : kPeers) {
                const Measurement* other =
                    lookup.Find(peer.system, comparison.*peer.transport, "throughput", size);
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
    out << '\n';
}

void WriteLatencyTable(std::ostream& out, const Lookup& lookup) {
    out << "## Round trip (median / p99, µs)\n\n"
        << "| Transport (peers' transport) | Size | ours |";
    for (const Peer& peer : kPeers) out << ' ' << peer.title << " | ours/" << peer.title << " |";
    out << "\n|---|---:|---:|";
    for (std::size_t i = 0; i < sizeof kPeers / sizeof kPeers[0]; ++i) out << "---:|---:|";
    out << '\n';
    auto pair = [](const Measurement& m) {
        return ThreeDigits(m.medianUs) + " / " + ThreeDigits(m.p99Us);
    };
    for (const Comparison& comparison : kComparisons) {
        for (std::size_t size : kLatencySizes) {
            const Measurement* ours = lookup.Find("vorn", comparison.ours, "latency", size);
            if (ours == nullptr) continue;
            out << "| " << comparison.scheme << " (" << comparison.reach << ") | " << SizeText(size)
                << " | " << (ours->ok ? pair(*ours) : "n/a") << " |";
            for (const Peer& peer : kPeers) {
                const Measurement* other =
                    lookup.Find(peer.system, comparison.*peer.transport, "latency", size);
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
    out << '\n';
}

std::string ResultText(const BenchCase& benchCase, const Measurement& m) {
    if (!m.ok) return "n/a (" + m.failure + ")";
    if (benchCase.Throughput()) {
        std::string text = MegabytesPerSecond(m.bytesPerSecond) + " MB/s, " +
                           Count(m.messagesPerSecond) + " msg/s";
        if (m.loss >= 0) text += ", " + Format("%.1f", m.loss * 100) + " % lost";
        return text;
    }
    std::string text = "median " + ThreeDigits(m.medianUs) + " µs, p99 " + ThreeDigits(m.p99Us) +
                       " µs, " + std::to_string(m.samples) + " round trips";
    if (m.lost > 0) text += ", " + std::to_string(m.lost) + " lost";
    return text;
}

void WriteAllRows(std::ostream& out, const CaseResults& results) {
    out << "## Every case\n\n| System | Transport | Workload | Size | Result "
           "|\n|---|---|---|---:|---|\n";
    for (const auto& result : results) {
        const BenchCase& c = result.first;
        out << "| " << SystemTitle(c.system) << " | " << TransportTitle(c.system, c.transport)
            << " | " << (c.Throughput() ? "one way" : "round trip") << " | " << SizeText(c.size)
            << " | " << Cell(ResultText(c, result.second)) << " |\n";
    }
}

// The plot: one panel per reach, one line per system and transport.
void WritePlot(std::ostream& out, const CaseResults& results) {
    out << "set terminal pngcairo size 1400,1000 font \"sans,10\"\n"
        << "set output \"throughput.png\"\n"
        << "set multiplot layout 2,2 title \"Throughput one way against message size (loopback, "
        << std::thread::hardware_concurrency() << " cores)\"\n"
        << "set logscale xy\nset grid\nset key top left\n"
        << "set xlabel \"message size\"\nset ylabel \"MB/s\"\n";
    const Lookup lookup(results);
    int block = 0;
    for (const Comparison& comparison : kComparisons) {
        std::vector<std::pair<std::string, std::string>> series;  // (datablock, title)
        auto add = [&](const std::string& system, const char* transport, const std::string& title) {
            std::ostringstream points;
            for (std::size_t size : kThroughputSizes) {
                const Measurement* m = lookup.Find(system, transport, "throughput", size);
                if (m != nullptr && m->ok) points << size << ' ' << m->bytesPerSecond / 1e6 << '\n';
            }
            if (points.str().empty()) return;
            const std::string name = "$s" + std::to_string(block++);
            out << name << " << EOD\n" << points.str() << "EOD\n";
            series.emplace_back(name, title);
        };
        add("vorn", comparison.ours, std::string("ours ") + comparison.scheme);
        for (const Peer& peer : kPeers)
            if (comparison.*peer.transport != nullptr)
                add(peer.system, comparison.*peer.transport,
                    std::string(peer.title) + ' ' + comparison.*peer.transport);
        out << "set title \"" << comparison.scheme << " and its peers, " << comparison.reach
            << "\"\n";
        if (std::string(comparison.ours) == "udp")
            out << "set xrange [40:80000]\nset xtics (\"64 B\" 64, \"1 KiB\" 1024, \"50 KiB\" "
                   "51200)\n";
        else
            out << "set xrange [40:1600000]\n"
                << "set xtics (\"64 B\" 64, \"1 KiB\" 1024, \"64 KiB\" 65536, \"1 MiB\" 1048576)\n";
        if (series.empty()) {
            out << "set multiplot next\n";
            continue;
        }
        out << "plot ";
        for (std::size_t i = 0; i < series.size(); ++i)
            out << (i ? ", " : "") << series[i].first << " using 1:2 with linespoints lw 2 title \""
                << series[i].second << '"';
        out << '\n';
    }
    out << "unset multiplot\n";
}

}  // namespace

bool WriteReport(const CaseResults& results, const std::string& directory, double seconds,
                 int repeat) {
    const Lookup lookup(results);
    std::ofstream markdown(directory + "/results.md");
    markdown << "# Benchmark results\n\n";
    WriteMachine(markdown, seconds, repeat);
    WriteThroughputTable(markdown, lookup);
    WriteLatencyTable(markdown, lookup);
    markdown << "![Throughput against message size](throughput.png)\n\n";
    WriteAllRows(markdown, results);
    std::ofstream plot(directory + "/throughput.gp");
    WritePlot(plot, results);
    markdown.close();
    plot.close();
    if (!markdown || !plot) return false;
    if (std::system("command -v gnuplot >/dev/null 2>&1") == 0) {
        const std::string command = "cd '" + directory + "' && gnuplot throughput.gp";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "vornbench: gnuplot failed; throughput.gp is left in %s\n",
                         directory.c_str());
    } else {
        std::fprintf(stderr, "vornbench: no gnuplot on the PATH; throughput.png not made\n");
    }
    return true;
}

}  // namespace VornBench
