#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/ComService/Impl/ComIoService.h"

namespace boost {
namespace asio {
class io_context;
namespace ip {
class address;
}  // namespace ip
}  // namespace asio
}  // namespace boost

namespace Vorn {

class ComSessionOption;

// The run loop shared by the TCP, UDP and serial-port transports: one io_context and at most one
// run thread that drives it. There is no keep-alive work: the run thread ends by itself as soon as
// nothing is outstanding, and Start makes a new one when work comes again.
//
// What must stay true:
// - At most one run thread exists. Start and Stop from different threads are serialised by
//   startStopLock; a Start on the run thread itself (from a handler) never takes that lock, so a
//   Stop that joins the run thread cannot deadlock with it.
// - Work issued while the loop runs dry is never lost. Whoever issues work (posts a handler or
//   starts an asynchronous operation) calls Start afterwards. A Start that finds the thread still
//   running asks it for one more pass (rerun), which the thread honours after run() returns and
//   before it clears `running`; a Start that finds `running` cleared makes a new thread.
// - `running` is cleared by the run thread as its last act, under stateLock.
//
// Stop must not be called on the run thread (it joins it).
class ComAsioIoService : public ComIoService {
public:
    explicit ComAsioIoService(int type);
    // Joins a run thread that is still there, then destroys the io_context, which destroys the
    // handlers still queued and so releases what they hold.
    ~ComAsioIoService() override;

    // Starts the run thread unless one runs; 0, or 1 when no thread could be made.
    int Start() override;
    // 1 while the run thread has not ended.
    int IsStarted() override;
    // Stops the io_context, joins and drops the run thread, then runs on the caller's thread the
    // handlers that are ready (a Close just queued, the cancelled operations it causes), so that
    // every session that was asked to close reports its end and its buffers before the owner
    // destroys the transport; bounded by 2 s. Sockets that nobody closed and their outstanding
    // operations go on at the next Start. Never call it on the run thread.
    void Stop() override;
    // True on the run thread, and on a thread while its Stop runs the ready handlers.
    bool IsOwnThread() const override;

    // The demultiplexer on which every socket or port of this transport is made.
    boost::asio::io_context& GetAsioContext() { return *ioContext; }

    // Queues `handler` for the run thread and makes sure a run thread will serve it.
    void Post(std::function<void()> handler);
    // Only queues `handler`: the caller calls Start afterwards, for instance once it has let go
    // of a lock under which the handler had to be queued.
    void Queue(std::function<void()> handler);

    // The receive buffer size of network and serial sessions: the option's size when it exceeds
    // 51200 bytes, else 51200.
    static uint64 ReceiveBufferSize(ComSessionOption* option);
    // An endpoint as the address queries report it: asio's text of the address, widened, and the
    // port in decimal digits.
    static void EndpointTexts(const boost::asio::ip::address& address, unsigned short port,
                              std::wstring& addressText, std::wstring& portText);

private:
    void Run();
    // Under stateLock: true when the caller may return because the thread will serve new work.
    bool AskRerunLocked();
    // Start's answer when no run thread could be made: `running` cleared again, and 1.
    int NoThread();
    // Stop's second half: the ready handlers, one at a time, with the run thread gone and
    // `draining` set.
    void Drain();

    // Made by the constructor, destroyed by the destructor; never reseated.
    const std::unique_ptr<boost::asio::io_context> ioContext;

    std::mutex startStopLock;   // serialises Start (slow path) and Stop of other threads
    std::mutex stateLock;       // guards rerun, stopping, and the restart/stop of ioContext
    bool rerun;                 // guarded by stateLock
    bool stopping;              // guarded by stateLock
    bool draining;              // guarded by stateLock; Start makes no thread while it is set
    std::atomic<bool> running;  // written under stateLock; read anywhere
    std::unique_ptr<std::thread> runThread;  // guarded by startStopLock
};

}  // namespace Vorn
