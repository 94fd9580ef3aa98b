#pragma once

#include <atomic>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "Bases/Thread.h"
#include "Platform/ComService/Impl/ComListener.h"

namespace Vorn {

class ComPooledIoService;

// What the in-process and the shared-memory listeners share: a thread of the listener's own that
// waits for connect requests and makes the accepted session for each, and the life cycle around
// it. The transport's listener opens and closes its rendezvous and serves one request through
// the hooks below.
//
// Threads: StartListen and StopListen run on the caller's thread, or on the listener thread when
// an observer calls them from inside OnSessionAccepted. Run, and through it AwaitRequest,
// AcceptOne and the accepted session's Accept, run on the listener thread, which also reports
// OnSessionAccepted. A StopListen on the listener thread only asks the thread to stop; the thread
// finishes the stop (CloseListening, OnListenStopped) as its loop ends. Otherwise the listening
// objects are opened and closed only while the thread does not run.
//
// Lifetime: the thread holds no reference while it waits, so that dropping the listener stops
// it; it holds one while it calls out (AcceptOne, the stop it finishes), and hands that reference
// to a pool of the transport to be dropped there, never on its own thread, which still uses the
// object as Run returns. A last reference dropped there runs the destructor on the pool, which
// joins the ending thread. The concrete listener's destructor calls EndForDestruction first.
class ComLocalListener : public ComListener,
                         public boost::enable_shared_from_this<ComLocalListener>,
                         public Thread {
public:
    // 0; 0 as well when listening under `address` already; 1007 when listening under another
    // address; 1 when the listener is not owned through a shared pointer, a stop asked on the
    // listener thread is still to be finished, or the thread does not start; else what
    // OpenListening refused with. Nothing stays open after a failure.
    int StartListen(const std::wstring& address) override;
    // 0; reports OnListenStopped on every call, on the listener thread once the thread finishes a
    // stop asked there.
    int StopListen() override;
    // True on the listener thread, which reports OnSessionAccepted.
    bool IsOwnThread() const override;

protected:
    explicit ComLocalListener(ComPooledIoService* ioService);

    // The hooks, each called with no lock of this class held.
    //
    // Whether the listening objects are open.
    virtual bool IsListening() = 0;
    // The caller of StartListen, nothing open and the thread not running: opens and publishes the
    // listening objects under `address`; 0, or the result StartListen refuses with (nothing
    // stays open then).
    virtual int OpenListening(const std::wstring& address) = 0;
    // Takes the listening objects down and closes them, if they are open; reports nothing. On
    // the caller's thread while the thread does not run, or on the thread as it finishes a stop.
    virtual void CloseListening() = 0;
    // The caller of StopListen, the stop asked: ends the thread's wait for a request early. The
    // base does nothing: the wait then ends at its time limit.
    virtual void WakeForStop();
    // Listener thread: waits up to one pass for a connect request and takes it; true when a
    // session is to be made for it.
    virtual bool AwaitRequest() = 0;
    // Listener thread: makes the session for the request taken, reports it with
    // OnSessionAccepted and accepts it.
    virtual void AcceptOne() = 0;

    // The concrete listener's destructor, before its members go: stops and joins the thread,
    // then closes the listening objects.
    void EndForDestruction();

    void Run() override;

    ComPooledIoService* const pools;

private:
    // Closes the listening objects and reports OnListenStopped.
    void FinishStop();
    void ReleaseOffThread(boost::shared_ptr<ComLocalListener>& self);

    // A stop asked on the listener thread that the thread has still to finish.
    std::atomic<bool> stopPending;
};

}  // namespace Vorn
