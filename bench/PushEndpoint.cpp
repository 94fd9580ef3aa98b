#include "PushEndpoint.h"

#include <algorithm>

namespace VornBench {

namespace {

// Buffers the system may hold at once: about 4 MiB of them, at least 4 and at most 4096.
std::size_t WindowFor(std::size_t size) {
    const std::size_t bytes = std::size_t(4) << 20;
    return std::max<std::size_t>(4, std::min<std::size_t>(4096,
                                                          bytes / std::max<std::size_t>(size, 1)));
}

}  // namespace

bool PushEndpoint::WaitReady(Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_until(guard, deadline, [this] { return ready || broken || quiet; });
    return ready && !broken;
}

bool PushEndpoint::Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) {
    {
        std::unique_lock<std::mutex> guard(lock);
        const std::size_t window = WindowFor(size);
        if (held >= window) {
            resumeAt = window / 2;
            const bool resumed = changed.wait_until(guard, deadline, [&] {
                return held <= resumeAt || broken || quiet;
            });
            resumeAt = 0;
            if (!resumed) return false;
        }
        if (broken || quiet) return false;
        ++held;
    }
    if (Post(data, size)) return true;
    std::lock_guard<std::mutex> guard(lock);
    --held;
    return false;
}

std::size_t PushEndpoint::ReceiveSome(Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock);
    receiving = true;
    changed.wait_until(guard, deadline, [this] { return received > consumed || broken || quiet; });
    receiving = false;
    std::size_t arrived = received - consumed;
    consumed = received;
    return arrived;
}

std::size_t PushEndpoint::ReceiveUntil(Clock::time_point until) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_until(guard, until, [this] { return broken || quiet; });
    std::size_t arrived = received - consumed;
    consumed = received;
    return arrived;
}

void PushEndpoint::StartEcho(std::size_t size) {
    std::lock_guard<std::mutex> guard(lock);
    echo.assign(size, 0x5a);
    echoOwed = 0;
    echoSize = size;
}

void PushEndpoint::Delivered(std::size_t size) {
    std::size_t answers = 0;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        received += size;
        wake = receiving;
        if (echoSize != 0 && !quiet) {
            echoOwed += size;
            answers = echoOwed / echoSize;
            echoOwed %= echoSize;
            held += answers;
        }
    }
    if (wake) changed.notify_all();
    for (std::size_t i = 0; i < answers; ++i) {
        if (!Post(echo.data(), echo.size())) {
            std::lock_guard<std::mutex> guard(lock);
            --held;
        }
    }
}

void PushEndpoint::Returned() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (held > 0) --held;
        wake = resumeAt != 0 && held <= resumeAt;
    }
    if (wake) changed.notify_all();
}

void PushEndpoint::Ready() {
    {
        std::lock_guard<std::mutex> guard(lock);
        ready = true;
    }
    changed.notify_all();
}

void PushEndpoint::Broken(const std::string& why) {
    SetFailure(why);
    {
        std::lock_guard<std::mutex> guard(lock);
        broken = true;
    }
    changed.notify_all();
}

void PushEndpoint::Quiesce() {
    {
        std::lock_guard<std::mutex> guard(lock);
        quiet = true;
    }
    changed.notify_all();
}

}  // namespace VornBench
