#pragma once

#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "Platform/ComService/Impl/ComAcceptOptionTaker.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpSettings.h"

namespace Vorn {

class ComNetTcpIoService;
class ComNetTcpSession;

// Accepts TCP connections on a listen address (see ComAsioListenAddress), one accept outstanding
// at a time. GetAddress gives the text StartListen was given, with a port of 0 replaced by the
// port the system chose.
//
// Threads: StartListen and StopListen run on the caller's thread, the accept completions and the
// retry pause on the transport's run thread. listenLock makes the two agree on the acceptor: a
// completion or pause that belongs to an acceptor which is no longer the listener's (StopListen
// closed it, perhaps a new StartListen made another) does nothing. The observer is never called
// with listenLock held. acceptSettings is written by the control thread and copied by the accept
// completion, both under listenLock.
class ComNetTcpListener : public ComListener,
                          public ComAcceptOptionTaker,
                          public boost::enable_shared_from_this<ComNetTcpListener> {
public:
    explicit ComNetTcpListener(ComNetTcpIoService* ioService);

    // 0 when listening (also when already listening on `address`), 1007 when listening on
    // another address, 104 when `address` is not a listen address, 105 when the socket could not
    // listen (after one log record), 1 when nothing could be made.
    int StartListen(const std::wstring& address) override;
    // 0; reports OnListenStopped when the listener was listening.
    int StopListen() override;
    // Any ComSessionOption: the TCP settings of a ComNetTcpSessionOption (defaults for any other
    // class) and the receive buffer size; 0.
    int SetAcceptOption(ComSessionOption* option) override;

protected:
    typedef boost::shared_ptr<boost::asio::ip::tcp::acceptor> AcceptorPtr;

    // Run thread, listenLock not held: takes a session whose socket `owner` has just accepted.
    // The plain listener reports it at once; the TLS listener after its handshake.
    virtual void Hand(AcceptorPtr owner, boost::shared_ptr<ComNetTcpSession> session,
                      const ComNetTcpSettings& settings);
    // Run thread: opens the session with `settings`, reports it and lets it read.
    void Report(boost::shared_ptr<ComNetTcpSession> session, const ComNetTcpSettings& settings);
    // Any thread: whether `owner` is still the acceptor the listener listens with.
    bool IsListeningWith(const AcceptorPtr& owner);

    ComNetTcpIoService& transport;

private:
    int Listen(const std::wstring& address);
    static void Open(boost::asio::ip::tcp::acceptor& made,
                     const boost::asio::ip::tcp::endpoint& endpoint);
    // listenLock held. `session` empty: a new one.
    void AcceptLocked(boost::shared_ptr<ComNetTcpSession> session);
    void PauseLocked(boost::shared_ptr<ComNetTcpSession> session);
    // Issues the next accept into `session` (a new one when empty), after the pause when
    // `pauseFirst` is set or when the accept cannot be issued.
    void KeepAcceptingLocked(boost::shared_ptr<ComNetTcpSession> session, bool pauseFirst);
    // Run thread.
    void HandleAccept(AcceptorPtr owner, boost::shared_ptr<ComNetTcpSession> session,
                      const boost::system::error_code& error);
    void HandlePause(AcceptorPtr owner, boost::shared_ptr<ComNetTcpSession> session);

    std::mutex listenLock;                               // guards the five fields below
    ComNetTcpSettings acceptSettings;                    // applied to each accepted socket
    AcceptorPtr acceptor;                                // empty while not listening
    std::wstring listenText;                             // the text the acceptor was opened for
    boost::shared_ptr<ComNetTcpSession> pendingSession;  // the socket of the outstanding accept
    boost::shared_ptr<boost::asio::steady_timer> pause;  // while accepting waits after an error
};

}  // namespace Vorn
