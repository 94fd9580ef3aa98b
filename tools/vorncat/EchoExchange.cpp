/*
 * Checks that a peer returns what it is sent, first with a small timed message, then with a large
 * one. Both go through RoundTrip, which sends on one session and judges by what the collector
 * gained since the send began. The two patterns use different seeds, so a late copy of the ping
 * cannot pass for the start of the bulk data. The first failure ends the exchange and leaves its
 * reason in the result.
 */
#include "EchoExchange.h"

namespace vorncat {

namespace {

const Vorn::uint64 pingSize = 32;
const Vorn::uint64 bulkSize = 64 * 1024;

// Sends `bytes` and waits for them to come back after the `before` bytes already collected.
bool RoundTrip(Vorn::ComService* service, SessionEvents& events, Vorn::uint64 sending,
               Collector& collector, const std::vector<unsigned char>& bytes,
               Clock::time_point deadline, std::string& failure) {
    // Read before the send, because the echo may start to arrive before SendCopy returns.
    Vorn::uint64 before = collector.Total();
    int result = events.SendCopy(service, sending, bytes.data(), bytes.size());
    if (result != 0) {
        failure = "send refused (result " + std::to_string(result) + ")";
        return false;
    }
    if (!collector.WaitTotal(before + bytes.size(), deadline)) {
        failure = "echo incomplete: " + std::to_string(collector.Total() - before) + " of " +
                  std::to_string(bytes.size()) + " bytes came back";
        return false;
    }
    // The count alone proves only that enough bytes came; this comparison finds changed or
    // reordered ones.
    if (collector.Bytes(before) != bytes) {
        failure = "echo differs from what was sent";
        return false;
    }
    return true;
}

}  // namespace

std::vector<unsigned char> Pattern(Vorn::uint64 size, unsigned int seed) {
    std::vector<unsigned char> bytes(size);
    for (Vorn::uint64 i = 0; i < size; ++i) {
        // 131 is odd, so 256 neighbouring positions give 256 different values. The i >> 8 term
        // moves each block of 256 on by one: with seed 7, position 0 holds 7 and position 256
        // holds 8, so a missing or swapped block shows.
        bytes[i] = static_cast<unsigned char>((i * 131 + (i >> 8) + seed) & 0xFF);
    }
    return bytes;
}

std::string EchoExchangeText() { return "32 B ping, 64 KiB echoed"; }

ExchangeResult EchoExchange(Vorn::ComService* service, SessionEvents& events, Vorn::uint64 sending,
                            Collector& collector, Clock::time_point deadline) {
    ExchangeResult outcome;
    Clock::time_point start = Clock::now();
    if (!RoundTrip(service, events, sending, collector, Pattern(pingSize, 7), deadline,
                   outcome.failure)) {
        return outcome;
    }
    outcome.roundTripMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Counts both directions: 64 bytes after the ping and 131136 once the bulk data is back. If
    // the bulk trip fails, the ping's time and its 64 bytes stay in the result.
    outcome.bytes = 2 * pingSize;
    if (!RoundTrip(service, events, sending, collector, Pattern(bulkSize, 11), deadline,
                   outcome.failure)) {
        return outcome;
    }
    outcome.bytes += 2 * bulkSize;
    outcome.passed = true;
    return outcome;
}

}  // namespace vorncat
