/*
 * Runs the measurements on an Endpoint and carries their results as single lines of text. SendLoop
 * keeps one end sending while MeasureThroughput counts arrivals at the other; MeasureLoss then
 * collects the stragglers and needs the receivedBytes which that measurement left. MeasureLatency
 * times pings one after another, and MeasureIdle compares processor time and memory around a
 * sleep. A Measurement is either ok with figures or carries a failure text; Line writes both forms
 * and Parse reads them back.
 */
#include "Workload.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

#include "ProcessStats.h"

namespace VornBench {

namespace {

const std::size_t kPayloadSize = std::size_t(1) << 20;
// How long a receiver waits for the first bytes, and a stream round trip for its answer.
const std::chrono::seconds kStartBound(10);
const std::chrono::seconds kAnswerBound(5);
// Much shorter than the stream bound, because a lost datagram costs the whole wait. With kMaxLost
// at 100, losses can take up about 20 s before the case fails.
const std::chrono::milliseconds kDatagramAnswerBound(200);
const std::chrono::milliseconds kStragglerWait(300);
// Bounds one blocked Send, so that SendLoop looks at `stop` again after about this long.
const std::chrono::milliseconds kSendSlice(200);
const std::size_t kSendsPerClockRead = 64;
// Bounds the memory for samples, and can end a run before its time: at 5 µs a trip it is reached
// after 1 s.
const std::size_t kMaxRoundTrips = 200000;
const std::size_t kMaxLost = 100;
const int kWarmUpRoundTrips = 50;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Result lines travel through a pipe; a reason must stay on one line.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// The median and the 99th percentile of `values`, which it sorts; false when there are none.
bool Percentiles(std::vector<double>& values, double& median, double& p99) {
    if (values.empty()) return false;
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: for 10 values, index 5.
    median = values[values.size() / 2];
    // The rank counts from 1 and is rounded up: 150 values give 148.5, so rank 149 and index 148;
    // 10 values give rank 10, the largest. The clamps below keep the index inside the vector.
    const std::size_t rank =
        static_cast<std::size_t>(std::ceil(static_cast<double>(values.size()) * 0.99));
    p99 = values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
    return true;
}

// The fields of a result line, by name, in one table for Line and Parse alike.
struct Field {
    const char* name;
    // A pointer to member, so one loop can read the field in Line and set it in Parse. The two
    // counts are not doubles and are handled apart.
    double Measurement::*value;
};

// A row added here reaches both Line and Parse. Names must hold no space and no '=', since Parse
// splits on both.
const Field kFields[] = {
    {"bytesPerSecond", &Measurement::bytesPerSecond},
    {"messagesPerSecond", &Measurement::messagesPerSecond},
    {"loss", &Measurement::loss},
    {"medianUs", &Measurement::medianUs},
    {"p99Us", &Measurement::p99Us},
    {"sendMedianUs", &Measurement::sendMedianUs},
    {"sendP99Us", &Measurement::sendP99Us},
    {"cpuShare", &Measurement::cpuShare},
    {"peerCpuShare", &Measurement::peerCpuShare},
    {"bytesPerSession", &Measurement::bytesPerSession},
};

}  // namespace

std::string Measurement::Line() const {
    std::ostringstream line;
    if (!ok) {
        line << "FAIL " << OneLine(failure);
        return line.str();
    }
    // Nine significant digits: 1234567890.5 is written as 1.23456789e+09, which strtod in Parse
    // reads.
    line.precision(9);
    line << "RESULT";
    for (const Field& field : kFields) line << ' ' << field.name << '=' << this->*field.value;
    // receivedBytes is not written, so MeasureLoss has to run before a measurement is turned into
    // a line.
    line << " samples=" << samples << " lost=" << lost;
    return line.str();
}

// Leaves `ok` alone and so relies on its default being false.
Measurement Measurement::Failed(const std::string& why) {
    Measurement measurement;
    measurement.failure = why;
    return measurement;
}

Measurement Measurement::Failed(const std::string& why, const Endpoint& end) {
    // Adds the end's own reason when it has one, as in "ping not taken: Connect gave 5".
    const std::string detail = end.Failure();
    return Measurement::Failed(detail.empty() ? why : why + ": " + detail);
}

Measurement Measurement::Parse(const std::string& line) {
    Measurement measurement;
    if (line.rfind("FAIL ", 0) == 0) {
        measurement.failure = line.substr(5);
        return measurement;
    }
    if (line.rfind("RESULT ", 0) != 0) {
        measurement.failure = "unreadable result: " + line;
        return measurement;
    }
    std::istringstream words(line.substr(7));
    for (std::string word; words >> word;) {
        const std::size_t equals = word.find('=');
        // Words without '=' and unknown names are skipped, and a field that the line lacks keeps
        // its default.
        if (equals == std::string::npos) continue;
        const std::string key = word.substr(0, equals);
        const double value = std::strtod(word.c_str() + equals + 1, nullptr);
        for (const Field& field : kFields)
            if (key == field.name) measurement.*field.value = value;
        if (key == "samples") measurement.samples = static_cast<std::size_t>(value);
        if (key == "lost") measurement.lost = static_cast<std::size_t>(value);
    }
    measurement.ok = true;
    return measurement;
}

const unsigned char* Payload(std::size_t size) {
    // Built once, on first use, and never freed or changed, so a buffer still queued in a
    // transport stays valid. Sizes above 1 MiB give null, on which SendLoop sends nothing and
    // returns 0.
    static const std::vector<unsigned char> payload(kPayloadSize, 0xa5);
    return size <= payload.size() ? payload.data() : nullptr;
}

// The clock is read once per kSendsPerClockRead Sends, and after every Send that did not go
// through (it may have waited): a small message costs some systems less than reading the clock
// twice would, and every system's driver runs this same loop. A Send given a slice that is over
// already tries once and gives up, and the loop then reads the clock afresh.
std::size_t SendLoop(Endpoint& end, std::size_t size, const std::atomic<bool>& stop,
                     Clock::time_point deadline) {
    const unsigned char* data = Payload(size);
    std::size_t sent = 0;
    Clock::time_point now = Clock::now();
    // `sends` starts at 1 so that the first clock read comes after 64 Sends, not after the first
    // one.
    for (std::size_t sends = 1; data != nullptr && !stop && now < deadline; ++sends) {
        if (end.Send(data, size, std::min(deadline, now + kSendSlice))) {
            sent += size;
            if (sends % kSendsPerClockRead == 0) now = Clock::now();
        } else if (!end.Failure().empty()) {
            // A failure on record is final. Without one, the Send only ran out of its slice and
            // the loop tries again.
            break;
        } else {
            now = Clock::now();
        }
    }
    return sent;
}

Measurement MeasureThroughput(Endpoint& receiver, std::size_t size, double seconds) {
    // The first arrival opens the window. Its bytes came before `start`, so they stay out of the
    // rate but count in receivedBytes, which the loss is worked out from.
    std::size_t first = receiver.ReceiveSome(Clock::now() + kStartBound);
    if (first == 0) return Measurement::Failed("nothing arrived within 10 s", receiver);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const std::size_t bytes = receiver.ReceiveUntil(end);
    if (bytes == 0) return Measurement::Failed("arrivals stopped after the first", receiver);
    Measurement measurement;
    measurement.ok = true;
    measurement.receivedBytes = first + bytes;
    // Never shorter than the time asked for, even if ReceiveUntil returns early; if it returns
    // late, the extra time counts too. 5,000,000 bytes in 2 s give 2,500,000 bytes per second, or
    // 2500 messages of 1000 bytes.
    const double window = Seconds(std::max(Clock::now(), end) - start);
    measurement.bytesPerSecond = static_cast<double>(bytes) / window;
    measurement.messagesPerSecond = measurement.bytesPerSecond / static_cast<double>(size);
    return measurement;
}

// Call it once the sender has stopped, as the loop ends only when nothing arrives for
// kStragglerWait. With 1,000,000 bytes sent and 950,000 received the loss is 0.05; with nothing
// sent, `loss` is left as it was.
void MeasureLoss(Endpoint& receiver, std::size_t sentBytes, Measurement& measurement) {
    std::size_t received = measurement.receivedBytes;
    for (std::size_t arrived; (arrived = receiver.ReceiveSome(Clock::now() + kStragglerWait)) > 0;)
        received += arrived;
    if (sentBytes > 0)
        measurement.loss = received >= sentBytes ? 0.0 : 1.0 - double(received) / double(sentBytes);
}

Measurement MeasureLatency(Endpoint& client, std::size_t size, double seconds, bool datagrams,
                           std::size_t header) {
    const unsigned char* data = Payload(size);
    const Clock::duration answerBound =
        datagrams ? Clock::duration(kDatagramAnswerBound) : Clock::duration(kAnswerBound);
    std::vector<double> samples;
    std::size_t lost = 0;
    // No end during the warm-up: the measured time starts at trip 0, after 50 trips that are not
    // sampled.
    Clock::time_point end = Clock::time_point::max();
    for (int trip = -kWarmUpRoundTrips; samples.size() < kMaxRoundTrips; ++trip) {
        if (trip == 0) {
            // Turned on here so that the send delays leave out the warm-up too.
            client.TimeSends();
            end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
        }
        const Clock::time_point sent = Clock::now();
        if (sent >= end) break;
        // With size 1024 and header 16, the ping goes out as 16 and then 1008 bytes, both under
        // one deadline; header 0 sends it whole. The header must not exceed the size.
        const std::size_t first = header != 0 ? header : size;
        if (!client.Send(data, first, sent + answerBound) ||
            (first < size && !client.Send(data + first, size - first, sent + answerBound)))
            return Measurement::Failed("ping not taken", client);
        if (!client.Receive(size, sent + answerBound)) {
            // A stream loses nothing, so a missing answer ends the case. A datagram may be lost
            // and is only counted, warm-up trips included.
            if (!datagrams) return Measurement::Failed("no answer within 5 s", client);
            if (++lost > kMaxLost)
                return Measurement::Failed("more than 100 datagram answers lost", client);
            continue;
        }
        if (trip >= 0)
            samples.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    Measurement measurement;
    measurement.samples = samples.size();
    if (!Percentiles(samples, measurement.medianUs, measurement.p99Us))
        return Measurement::Failed("no round trip completed", client);
    measurement.ok = true;
    measurement.lost = lost;
    std::vector<double> delays;
    // Without send delays the two send figures keep their defaults, and the round trips still
    // stand.
    if (client.SendDelays(delays))
        Percentiles(delays, measurement.sendMedianUs, measurement.sendP99Us);
    return measurement;
}

// A `peer` of 0 means there is no second process to read. Its times then stay 0, which passes the
// check for negative, unreadable values.
Measurement MeasureIdle(double seconds, pid_t peer, std::size_t sessions,
                        std::uint64_t residentBefore) {
    const pid_t self = getpid();
    const Clock::time_point start = Clock::now();
    const double selfStart = CpuNanoseconds(self);
    const double peerStart = peer != 0 ? CpuNanoseconds(peer) : 0;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double selfEnd = CpuNanoseconds(self);
    const double peerEnd = peer != 0 ? CpuNanoseconds(peer) : 0;
    // Measured rather than taken from `seconds`, since a sleep may run over. 20 ms of processor
    // time in a 10 s window is a share of 0.002.
    const double window = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (selfStart < 0 || selfEnd < 0 || peerStart < 0 || peerEnd < 0)
        return Measurement::Failed("the processes' run times cannot be read from /proc");
    Measurement measurement;
    measurement.ok = true;
    measurement.cpuShare = (selfEnd - selfStart) / window;
    if (peer != 0) measurement.peerCpuShare = (peerEnd - peerStart) / window;
    const std::uint64_t resident = ResidentBytes(self) + (peer != 0 ? ResidentBytes(peer) : 0);
    // The second test also keeps the unsigned subtraction from wrapping. `residentBefore` must
    // cover the same processes as `resident`; a growth of 8,000,000 bytes over 1000 sessions gives
    // 8000 each.
    if (sessions >= kMemorySessions && resident > residentBefore)
        measurement.bytesPerSession = double(resident - residentBefore) / double(sessions);
    return measurement;
}

}  // namespace VornBench
