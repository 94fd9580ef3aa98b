#include "Workload.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace VornBench {

namespace {

const std::size_t kPayloadSize = std::size_t(1) << 20;
// How long a receiver waits for the first bytes, and a stream round trip for its answer.
const std::chrono::seconds kStartBound(10);
const std::chrono::seconds kAnswerBound(5);
const std::chrono::milliseconds kDatagramAnswerBound(200);
const std::chrono::milliseconds kStragglerWait(300);
const std::chrono::milliseconds kSendSlice(200);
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

}  // namespace

std::string Measurement::Line(bool throughput) const {
    std::ostringstream line;
    if (!ok) {
        line << "FAIL " << OneLine(failure);
    } else if (throughput) {
        line << "RESULT " << bytesPerSecond << ' ' << messagesPerSecond << ' ' << loss;
    } else {
        line << "RESULT " << medianUs << ' ' << p99Us << ' ' << samples << ' ' << lost;
    }
    return line.str();
}

Measurement Measurement::Failed(const std::string& why) {
    Measurement measurement;
    measurement.failure = why;
    return measurement;
}

Measurement Measurement::Failed(const std::string& why, const Endpoint& end) {
    const std::string detail = end.Failure();
    return Measurement::Failed(detail.empty() ? why : why + ": " + detail);
}

Measurement Measurement::Parse(const std::string& line) {
    Measurement measurement;
    if (line.rfind("FAIL ", 0) == 0) {
        measurement.failure = line.substr(5);
        return measurement;
    }
    std::istringstream fields(line.substr(line.rfind("RESULT ", 0) == 0 ? 7 : 0));
    std::vector<double> values;
    for (double value; fields >> value;) values.push_back(value);
    if (values.size() == 3) {
        measurement.ok = true;
        measurement.bytesPerSecond = values[0];
        measurement.messagesPerSecond = values[1];
        measurement.loss = values[2];
    } else if (values.size() == 4) {
        measurement.ok = true;
        measurement.medianUs = values[0];
        measurement.p99Us = values[1];
        measurement.samples = static_cast<std::size_t>(values[2]);
        measurement.lost = static_cast<std::size_t>(values[3]);
    } else {
        measurement.failure = "unreadable result: " + line;
    }
    return measurement;
}

const unsigned char* Payload(std::size_t size) {
    static const std::vector<unsigned char> payload(kPayloadSize, 0xa5);
    return size <= payload.size() ? payload.data() : nullptr;
}

std::size_t SendLoop(Endpoint& end, std::size_t size, const std::atomic<bool>& stop,
                     Clock::time_point deadline) {
    const unsigned char* data = Payload(size);
    std::size_t sent = 0;
    while (data != nullptr && !stop && Clock::now() < deadline) {
        if (end.Send(data, size, std::min(deadline, Clock::now() + kSendSlice)))
            sent += size;
        else if (!end.Failure().empty())
            break;
    }
    return sent;
}

Measurement MeasureThroughput(Endpoint& receiver, std::size_t size, double seconds) {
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
    const double window = Seconds(std::max(Clock::now(), end) - start);
    measurement.bytesPerSecond = static_cast<double>(bytes) / window;
    measurement.messagesPerSecond = measurement.bytesPerSecond / static_cast<double>(size);
    return measurement;
}

void MeasureLoss(Endpoint& receiver, std::size_t sentBytes, Measurement& measurement) {
    std::size_t received = measurement.receivedBytes;
    for (std::size_t arrived; (arrived = receiver.ReceiveSome(Clock::now() + kStragglerWait)) > 0;)
        received += arrived;
    if (sentBytes > 0)
        measurement.loss = received >= sentBytes ? 0.0 : 1.0 - double(received) / double(sentBytes);
}

Measurement MeasureLatency(Endpoint& client, std::size_t size, double seconds, bool datagrams) {
    const unsigned char* data = Payload(size);
    const Clock::duration answerBound =
        datagrams ? Clock::duration(kDatagramAnswerBound) : Clock::duration(kAnswerBound);
    std::vector<double> samples;
    std::size_t lost = 0;
    Clock::time_point end = Clock::time_point::max();
    for (int trip = -kWarmUpRoundTrips; samples.size() < kMaxRoundTrips; ++trip) {
        if (trip == 0)
            end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
        const Clock::time_point sent = Clock::now();
        if (sent >= end) break;
        if (!client.Send(data, size, sent + answerBound))
            return Measurement::Failed("ping not taken", client);
        if (!client.Receive(size, sent + answerBound)) {
            if (!datagrams) return Measurement::Failed("no answer within 5 s", client);
            if (++lost > kMaxLost)
                return Measurement::Failed("more than 100 datagram answers lost", client);
            continue;
        }
        if (trip >= 0)
            samples.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    if (samples.empty()) return Measurement::Failed("no round trip completed", client);
    std::sort(samples.begin(), samples.end());
    Measurement measurement;
    measurement.ok = true;
    measurement.samples = samples.size();
    measurement.lost = lost;
    measurement.medianUs = samples[samples.size() / 2];
    const std::size_t p99 =
        static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * 0.99));
    measurement.p99Us = samples[std::min(samples.size(), std::max<std::size_t>(p99, 1)) - 1];
    return measurement;
}

}  // namespace VornBench
