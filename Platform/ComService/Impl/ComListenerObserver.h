#pragma once

#include <boost/shared_ptr.hpp>

namespace Vorn {

class ComListener;
class ComSession;

// How a listener reports to the service. Listeners ignore the results and call only while their
// observer is set; the transports never destroy an observer. The service's implementation lets no
// exception out, and may close the accepted session from inside OnSessionAccepted.
class ComListenerObserver {
public:
    // From StartListen after listening has begun, on the caller's thread.
    virtual int OnListenStarted(ComListener* listener) = 0;
    // From StopListen, on the caller's thread (each transport says on which calls).
    virtual int OnListenStopped(ComListener* listener) = 0;
    // Once per session the listener makes, on the thread that makes it, after the session exists
    // and before its Accept is called. The observer sets itself as the session's observer here.
    virtual int OnSessionAccepted(ComListener* listener, boost::shared_ptr<ComSession> session) = 0;

protected:
    ~ComListenerObserver() = default;
};

}  // namespace Vorn
