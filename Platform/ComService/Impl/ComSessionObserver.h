#pragma once

#include <boost/shared_ptr.hpp>

#include "Bases/Types.h"

namespace Vorn {

class ComSession;

// How a session reports to the service. Calls come from the transport's own threads (the run
// thread of a network or serial transport, the pool threads of the in-process and shared-memory
// transports; UDP's OnSessionConnected from inside Connect). Sessions ignore the results, call
// only while their observer is set, and hold none of their own locks while calling. The service's
// implementation lets no exception out, whatever the application code it calls throws, and may
// call the session's Close from inside a report.
class ComSessionObserver {
public:
    // A session opened by Connect (or an accepted in-process or shared-memory one) reached 1001.
    virtual int OnSessionConnected(boost::shared_ptr<ComSession> session) = 0;
    // An opened session ended; its status is already 1010. Once per opening.
    virtual int OnSessionDisconnected(boost::shared_ptr<ComSession> session) = 0;
    // Bytes arrived; `data` is valid only during the call.
    virtual int OnSessionReceived(boost::shared_ptr<ComSession> session, unsigned char* data,
                                  uint64 size) = 0;
    // The two send reports come once per buffer, many times a second on a busy session, so they
    // borrow the reporting session's own hold on itself rather than copy it: an observer that
    // keeps the session past the call copies the pointer.
    // A buffer given to Send was taken completely (written == size); the session is done with it.
    virtual int OnSessionSent(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                              uint64 size, uint64 written) = 0;
    // A buffer given to Send was dropped because the session ended; `written` bytes were taken.
    virtual int OnSessionSendCanceled(const boost::shared_ptr<ComSession>& session,
                                      unsigned char* data, uint64 size, uint64 written) = 0;

protected:
    ~ComSessionObserver() = default;
};

}  // namespace Vorn
