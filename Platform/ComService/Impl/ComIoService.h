#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "Bases/Types.h"

namespace Vorn {

class ComListener;
class ComSession;

// A transport object: the service keeps one per transport type number and owns it.
//
// Threads: the service calls every slot from the application's control thread, except that
// listeners and sessions call Start of their own transport from whichever thread begins work
// (application threads, the run thread, pool threads). Start and Stop of one object may run
// concurrently and each transport guards them with a lock of its own.
class ComIoService {
public:
    explicit ComIoService(int serviceType) : type(serviceType) {}
    ComIoService(const ComIoService&) = delete;
    ComIoService& operator=(const ComIoService&) = delete;

    // The owner calls Stop first.
    virtual ~ComIoService();
    // Starts the transport's threads or run loop if they do not run; 0. May be called from any
    // thread, also concurrently.
    virtual int Start() = 0;
    // 1 while the threads or run loop run, else 0.
    virtual int IsStarted() = 0;
    // Ends the transport's threads and waits for them. Never called on a transport's own thread.
    // The base does nothing.
    virtual void Stop();
    // True on a thread that runs this transport's work: a Stop called there would wait for the
    // very thread that called it. The base has no thread of its own. Any thread may ask.
    virtual bool IsOwnThread() const;
    // Makes a listener bound to this transport and stores its owning pointer in `listener`.
    virtual void CreateListener(boost::shared_ptr<ComListener>& listener) = 0;
    virtual ComListener* NewListener() = 0;
    // Makes a session bound to this transport; `sessionId` as for the ComSession constructor.
    virtual void CreateSession(boost::shared_ptr<ComSession>& session, const uint64* sessionId) = 0;
    virtual ComSession* NewSession(const uint64* sessionId) = 0;
    // The scheme text, such as "heap://".
    virtual std::wstring GetScheme() = 0;

    int GetType() const { return type; }

protected:
    // The transport type number (2 to 7); fixed at construction.
    const int type;
};

}  // namespace Vorn
