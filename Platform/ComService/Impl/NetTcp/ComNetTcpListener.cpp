#include "Platform/ComService/Impl/NetTcp/ComNetTcpListener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/Impl/Asio/ComAsioListenAddress.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComLog.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpIoService.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"

namespace Vorn {

namespace {

// Long enough that a listener out of descriptors does not spin, short enough to serve the next
// connection soon after they are back.
const int kAcceptPauseMs = 100;

// Errors that concern one incoming connection only; the next accept may follow at once.
bool IsConnectionError(const boost::system::error_code& error) {
    return error == boost::asio::error::connection_aborted ||
           error == boost::asio::error::connection_reset;
}

void LogListenFailure(const boost::system::system_error& failure) {
    // The record's line number is fixed: tools that read the log match on it.
    WriteComLog(L"Vorn::ComNetTcpListener::StartListen", __FILE__, 65, mbs_to_tcs(failure.what()));
}

}  // namespace

ComNetTcpListener::ComNetTcpListener(ComNetTcpIoService* service)
    : ComListener(service), transport(*service), acceptSettings(ComNetTcpSettings::From(nullptr)) {}

int ComNetTcpListener::StartListen(const std::wstring& value) {
    int result;
    try {
        result = Listen(value);
    } catch (const boost::system::system_error& failure) {
        LogListenFailure(failure);
        return 105;
    } catch (...) {
        return 1;
    }
    if (result == 0 && observer != nullptr) observer->OnListenStarted(this);
    return result < 0 ? 0 : result;
}

// 0 when it began listening, -1 when it already listened on `address`, else the refusal.
int ComNetTcpListener::Listen(const std::wstring& value) {
    std::lock_guard<std::mutex> guard(listenLock);
    if (acceptor) return value == listenText ? -1 : 1007;
    boost::asio::ip::address listenAddress;
    unsigned short requestedPort = 0;
    if (!ComAsioListenAddress::Parse(value, listenAddress, requestedPort)) return 104;
    auto made = boost::make_shared<boost::asio::ip::tcp::acceptor>(transport.GetAsioContext());
    Open(*made, boost::asio::ip::tcp::endpoint(listenAddress, requestedPort));
    const unsigned short port = requestedPort != 0 ? requestedPort : made->local_endpoint().port();
    acceptor = made;
    try {
        AcceptLocked(nullptr);
    } catch (...) {
        acceptor.reset();
        pendingSession.reset();
        throw;
    }
    listenText = value;
    SetAddress(ComAsioListenAddress::WithPort(value, port));
    return 0;
}

void ComNetTcpListener::Open(boost::asio::ip::tcp::acceptor& made,
                             const boost::asio::ip::tcp::endpoint& endpoint) {
    // Each step raises an error named after it ("open", "set_option", "bind", "listen").
    made.open(endpoint.protocol());
    made.set_option(boost::asio::socket_base::reuse_address(true));
    if (endpoint.address().is_v6()) {
        // "[::]" takes IPv4 too where the system lets it; where not, it stays IPv6 only.
        boost::system::error_code ignored;
        made.set_option(boost::asio::ip::v6_only(false), ignored);
    }
    made.bind(endpoint);
    made.listen(boost::asio::socket_base::max_listen_connections);
}

void ComNetTcpListener::AcceptLocked(boost::shared_ptr<ComNetTcpSession> session) {
    if (!session) {
        session.reset(static_cast<ComNetTcpSession*>(transport.NewSession(nullptr)));
    }
    pendingSession = session;
    acceptor->async_accept(session->GetSocket(), [self = shared_from_this(), owner = acceptor,
                                                  session](const boost::system::error_code& error) {
        self->HandleAccept(owner, session, error);
    });
    transport.Start();
}

void ComNetTcpListener::PauseLocked(boost::shared_ptr<ComNetTcpSession> session) {
    pendingSession = session;
    pause =
        boost::make_shared<boost::asio::steady_timer>(transport.GetAsioContext(),
                                                      std::chrono::milliseconds(kAcceptPauseMs));
    pause->async_wait([self = shared_from_this(), owner = acceptor, session](
                          const boost::system::error_code&) { self->HandlePause(owner, session); });
    transport.Start();
}

void ComNetTcpListener::HandleAccept(AcceptorPtr owner, boost::shared_ptr<ComNetTcpSession> session,
                                     const boost::system::error_code& error) {
    ComNetTcpSettings settings;
    {
        std::lock_guard<std::mutex> guard(listenLock);
        if (owner != acceptor) return;
        if (error) {
            // The listener stays able to accept: at once after a failed connection, after a
            // pause for a shortage of resources (descriptors, memory) or anything unknown.
            KeepAcceptingLocked(session, !IsConnectionError(error));
            return;
        }
        pendingSession.reset();
        settings = acceptSettings;
    }
    Hand(owner, session, settings);
    std::lock_guard<std::mutex> guard(listenLock);
    if (owner == acceptor) KeepAcceptingLocked(nullptr, false);
}

void ComNetTcpListener::Hand(AcceptorPtr, boost::shared_ptr<ComNetTcpSession> session,
                             const ComNetTcpSettings& settings) {
    Report(session, settings);
}

void ComNetTcpListener::Report(boost::shared_ptr<ComNetTcpSession> session,
                               const ComNetTcpSettings& settings) {
    try {
        // Connected before it is reported, so that the observer may read its addresses or close
        // it; it reads only from Accept on, once the observer has taken it.
        if (session->Admit(settings)) {
            if (observer != nullptr) observer->OnSessionAccepted(this, session);
            session->Accept(this);
        }
    } catch (...) {
        // The observer's fault must not make the listener deaf; the next accept follows.
    }
}

bool ComNetTcpListener::IsListeningWith(const AcceptorPtr& owner) {
    std::lock_guard<std::mutex> guard(listenLock);
    return owner == acceptor;
}

void ComNetTcpListener::HandlePause(AcceptorPtr owner,
                                    boost::shared_ptr<ComNetTcpSession> session) {
    std::lock_guard<std::mutex> guard(listenLock);
    if (owner != acceptor) return;
    pause.reset();
    KeepAcceptingLocked(session, false);
}

void ComNetTcpListener::KeepAcceptingLocked(boost::shared_ptr<ComNetTcpSession> session,
                                            bool pauseFirst) {
    if (!pauseFirst) {
        try {
            AcceptLocked(session);
            return;
        } catch (...) {
            // Out of memory: wait as for any shortage.
        }
    }
    try {
        PauseLocked(session);
    } catch (...) {
        // Not even a timer could be made. The acceptor stays open; StopListen still cleans up.
    }
}

int ComNetTcpListener::SetAcceptOption(ComSessionOption* option) {
    const ComNetTcpSettings settings = ComNetTcpSettings::From(option);
    std::lock_guard<std::mutex> guard(listenLock);
    acceptSettings = settings;
    return 0;
}

int ComNetTcpListener::StopListen() {
    {
        std::lock_guard<std::mutex> guard(listenLock);
        if (!acceptor) return 0;
        boost::system::error_code ignored;
        acceptor->close(ignored);
        if (pause) pause->cancel();
        acceptor.reset();
        pendingSession.reset();
        pause.reset();
    }
    if (observer != nullptr) observer->OnListenStopped(this);
    return 0;
}

}  // namespace Vorn
