#include "PushEndpoint.h"

#include <algorithm>

namespace VornBench {

std::size_t PushEndpoint::WindowFor(std::size_t size) const {
    if (rotating != 0) return rotating;
    // About 4 MiB of buffers, at least 4 and at most 4096.
    const std::size_t bytes = std::size_t(4) << 20;
    return std::max<std::size_t>(4, std::min<std::size_t>(4096,
                                                          bytes / std::max<std::size_t>(size, 1)));
}

void PushEndpoint::RotateBuffers(std::size_t count) {
    std::lock_guard<std::mutex> guard(lock);
    plainWindow.store(false);
    // At least two, so that a waiting Send's resumeAt (count - 1) is never 0.
    rotating = std::max<std::size_t>(count, 2);
}

// The returns are read first: they never pass the posts made before them, so the difference
// is never below 0.
std::size_t PushEndpoint::Held() const {
    const std::size_t back = returned.value.load();
    return posted.value.load() - back;
}

const unsigned char* PushEndpoint::Take(const unsigned char* data, std::size_t size) {
    posted.value.fetch_add(1);
    if (timing) sendTimes.push_back(Clock::now());
    if (rotating == 0) return data;
    const std::size_t slot = nextSlot;
    nextSlot = (nextSlot + 1) % rotating;
    return data + slot * size;
}

void PushEndpoint::Untake() {
    posted.value.fetch_sub(1);
    if (timing && !sendTimes.empty()) sendTimes.pop_back();
}

bool PushEndpoint::WaitReady(Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_until(guard, deadline, [this] { return ready || broken || quiet; });
    return ready && !broken;
}

bool PushEndpoint::Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) {
    if (plainWindow.load()) return SendInWindow(data, size, deadline);
    const unsigned char* buffer = nullptr;
    {
        std::unique_lock<std::mutex> guard(lock);
        const std::size_t window = WindowFor(size);
        // Rotating buffers go out again one by one as each comes back; a full default window
        // refills once half of it is back.
        if (Held() >= window &&
            !AwaitRoom(guard, rotating != 0 ? window - 1 : window / 2, deadline))
            return false;
        if (broken || quiet) return false;
        buffer = Take(data, size);
    }
    if (Post(buffer, size)) return true;
    std::lock_guard<std::mutex> guard(lock);
    Untake();
    return false;
}

// The plain window needs no stamps, slots or answers, only the count of buffers out: it is
// counted without the lock, which a Send takes only to wait for the window to open. A waiting
// Send stores resumeAt before it looks at the returns again, and Returned counts its return
// before it looks at resumeAt, so one of them sees the other's word (both are sequentially
// consistent). The sending thread reads the returns only when the returns it saw last leave the
// window full, so that the returning thread's word is seldom pulled to the sender's core.
bool PushEndpoint::SendInWindow(const unsigned char* data, std::size_t size,
                                Clock::time_point deadline) {
    const std::size_t window = WindowFor(size);
    if (posted.value.load() - returnedSeen >= window) {
        returnedSeen = returned.value.load();
        if (posted.value.load() - returnedSeen >= window) {
            std::unique_lock<std::mutex> guard(lock);
            if (!AwaitRoom(guard, window / 2, deadline)) return false;
            returnedSeen = returned.value.load();
        }
    }
    if (stopped.load()) return false;
    posted.value.fetch_add(1);
    if (Post(data, size)) return true;
    posted.value.fetch_sub(1);
    return false;
}

bool PushEndpoint::AwaitRoom(std::unique_lock<std::mutex>& guard, std::size_t until,
                             Clock::time_point deadline) {
    resumeAt.store(until);
    const bool resumed = changed.wait_until(guard, deadline, [&] {
        return Held() <= resumeAt.load() || broken || quiet;
    });
    resumeAt.store(0);
    return resumed;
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
    plainWindow.store(false);
    echo.assign(size * std::max<std::size_t>(rotating, 1), 0x5a);
    echoOwed = 0;
    echoWaiting = 0;
    echoSize = size;
}

bool PushEndpoint::WaitGone(Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_until(guard, deadline, [this] { return broken; });
}

void PushEndpoint::TimeSends() {
    std::lock_guard<std::mutex> guard(lock);
    plainWindow.store(false);
    timing = true;
}

bool PushEndpoint::SendDelays(std::vector<double>& microseconds) {
    std::lock_guard<std::mutex> guard(lock);
    microseconds = sendDelays;
    return timing;
}

void PushEndpoint::PostAnswers(std::size_t answers) {
    for (std::size_t i = 0; i < answers; ++i) {
        const unsigned char* buffer = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            buffer = Take(echo.data(), echoSize);
        }
        if (!Post(buffer, echoSize)) {
            std::lock_guard<std::mutex> guard(lock);
            Untake();
        }
    }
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
            echoWaiting += echoOwed / echoSize;
            echoOwed %= echoSize;
            // The answers the end has buffers for go now; with rotating buffers the rest wait
            // for Returned.
            answers = rotating == 0 ? echoWaiting : std::min(echoWaiting, rotating - Held());
            echoWaiting -= answers;
        }
    }
    if (wake) changed.notify_all();
    PostAnswers(answers);
}

void PushEndpoint::Returned() {
    if (plainWindow.load()) {
        returned.value.fetch_add(1);
        const std::size_t waitsFor = resumeAt.load();
        if (waitsFor == 0 || Held() > waitsFor) return;
        // The waiting Send tests its predicate under the lock: taking it here once means the
        // notification cannot fall between that test and its sleep.
        { std::lock_guard<std::mutex> guard(lock); }
        changed.notify_all();
        return;
    }
    bool wake = false;
    std::size_t answers = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (Held() > 0) returned.value.fetch_add(1);
        if (!sendTimes.empty()) {
            sendDelays.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sendTimes.front())
                    .count());
            sendTimes.pop_front();
        }
        wake = resumeAt.load() != 0 && Held() <= resumeAt.load();
        if (echoWaiting > 0 && !quiet) {
            --echoWaiting;
            answers = 1;
        }
    }
    if (wake) changed.notify_all();
    PostAnswers(answers);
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
        stopped.store(true);
    }
    changed.notify_all();
}

void PushEndpoint::Quiesce() {
    {
        std::lock_guard<std::mutex> guard(lock);
        quiet = true;
        stopped.store(true);
    }
    changed.notify_all();
}

}  // namespace VornBench
