#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "Endpoint.h"

namespace VornBench {

// An end whose system reports arrivals and finished sends through callbacks on its own threads
// (this library, plain asio, NNG's asynchronous calls). The system does not copy what it sends,
// so the end bounds how many buffers it holds at once; the echo answers from inside the arrival
// callback, as an application of such a system would.
//
// The system's threads wake the driver only when it waits for what they report: an arrival wakes
// a waiting ReceiveSome, and a returned buffer a Send that found the system holding its whole
// window, once half of the window has come back. So the callbacks cost the system's threads
// about what an application's own bookkeeping would, not a thread wake-up each.
//
// With rotating buffers the end has only a few buffers, each sent in turn, and a Send (or an
// answer of the echo) waits for the next one to come back: what an application does that keeps
// a handful of buffers and reuses each once the system reports it sent.
class PushEndpoint : public Endpoint {
public:
    bool WaitReady(Clock::time_point deadline) override;
    bool Send(const unsigned char* data, std::size_t size, Clock::time_point deadline) override;
    std::size_t ReceiveSome(Clock::time_point deadline) override;
    // Sleeps until `until`: arrivals are only counted, and wake nobody.
    std::size_t ReceiveUntil(Clock::time_point until) override;
    void StartEcho(std::size_t size) override;
    void TimeSends() override;
    bool WaitGone(Clock::time_point deadline) override;
    bool SendDelays(std::vector<double>& microseconds) override;

protected:
    // From now on the end holds at most `count` buffers, the next of `count` buffers of each
    // size in turn; the derived constructor calls it, before any Send. `count` times the
    // message size must fit in the payload (Payload).
    void RotateBuffers(std::size_t count);

    // Hands a buffer to the system without waiting; false when it refuses. Called by the driver
    // thread and, for the echo, by the threads of Delivered and Returned.
    virtual bool Post(const unsigned char* data, std::size_t size) = 0;

    // Callbacks of the system's threads. Returned comes once per posted buffer, in the order
    // of the posts.
    void Delivered(std::size_t size);
    void Returned();
    void Ready();
    void Broken(const std::string& why);

    // Stops the echo and the waits; the derived destructor calls it before the system goes.
    void Quiesce();

    // Buffers the end lets the system hold for messages of `size` bytes. Under lock, or on the
    // driver thread once the derived constructor has set the rotation.
    std::size_t WindowFor(std::size_t size) const;

private:
    // Buffers handed to the system and not yet returned.
    std::size_t Held() const;
    // Takes a buffer for a post: counts it held, stamps it, picks the rotating slot. Under lock.
    const unsigned char* Take(const unsigned char* data, std::size_t size);
    // Undoes Take for a post the system refused. Under lock.
    void Untake();
    // Posts echo answers taken under the lock; on the calling system thread.
    void PostAnswers(std::size_t answers);
    // Under lock, the window full: waits until held is down to `until` or the end stops; false
    // when the deadline came first.
    bool AwaitRoom(std::unique_lock<std::mutex>& guard, std::size_t until,
                   Clock::time_point deadline);
    // Send for the plain window (no rotation, stamps or echo): see plainWindow.
    bool SendInWindow(const unsigned char* data, std::size_t size, Clock::time_point deadline);

    std::mutex lock;
    std::condition_variable changed;
    // All guarded by lock.
    bool ready = false;
    bool broken = false;
    bool quiet = false;
    std::size_t rotating = 0;         // buffers in turn; 0 for the default window
    std::size_t nextSlot = 0;         // the rotating buffer the next post uses
    std::size_t received = 0;         // bytes delivered so far
    std::size_t consumed = 0;         // bytes ReceiveSome has reported
    bool receiving = false;           // a ReceiveSome waits
    std::size_t echoSize = 0;         // 0 while not echoing
    std::size_t echoOwed = 0;         // bytes received towards the next answer
    std::size_t echoWaiting = 0;      // answers due that wait for a rotating buffer
    std::vector<unsigned char> echo;  // the answers' bytes; sized once, before echoing starts
    bool timing = false;              // Sends are stamped
    std::deque<Clock::time_point> sendTimes;  // stamps of the held buffers, oldest first
    std::vector<double> sendDelays;           // µs from each stamped post to its return

    // Words of every thread. While plainWindow holds (until the end rotates, stamps or echoes,
    // all set up before its first Send), Send and Returned count the buffers out without the
    // lock, as an application that keeps a window of its own buffers would; otherwise posted,
    // returned and resumeAt change only under lock. stopped mirrors broken || quiet for the
    // unlocked Send. The buffers held are posted less returned: the sending and the returning
    // threads each write a word on a cache line of its own.
    std::atomic<bool> plainWindow{true};
    std::atomic<bool> stopped{false};
    std::atomic<std::size_t> resumeAt{0};  // a Send waits until Held() is down to this; 0: none
    // A word alone on its cache line: nothing before or after it shares the line.
    struct alignas(64) LoneWord {
        std::atomic<std::size_t> value{0};
    };
    LoneWord posted;               // buffers handed to the system
    LoneWord returned;             // buffers the system gave back
    std::size_t returnedSeen = 0;  // the sending thread's last look at returned; plain window
};

}  // namespace VornBench
