#pragma once

// A transport for tests of the service core: its listeners and sessions do nothing by themselves
// and report accepted, connected, received, sent, send-canceled and disconnected when the test
// asks, from the test's thread or from any other. Every call the service makes on them is
// written to a shared log, so a test can check the order of calls across transports.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "Platform/ComService/Impl/ComIoService.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace VornTest {

using Vorn::uint64;

// Lines such as "stop 4" or "listen 4 8000", in the order the calls happened.
class ScriptLog {
public:
    void Add(const std::string& line);
    std::vector<std::string> Lines() const;
    void Clear();

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

class ScriptedSession : public Vorn::ComSession,
                        public boost::enable_shared_from_this<ScriptedSession> {
public:
    struct Buffer {
        unsigned char* data;
        uint64 size;
    };

    ScriptedSession(Vorn::ComIoService* ioService, const uint64* sessionId);

    // What the session answers; set before the service calls.
    int connectResult = 0;
    int sendResult = 0;
    // The remote end GetRemoteAddress reports; without one it answers 1003.
    void SetRemote(const std::wstring& address, const std::wstring& port);

    int DoConnect(const std::wstring& host, const std::wstring& port,
                  Vorn::ComSessionOption* option) override;
    // Counts the call and moves to status 1011 unless ended (1010); the end is reported by
    // ReportDisconnected.
    int Close() override;
    // With sendResult 0 the buffer is queued until ReportSent or ReportDisconnected.
    int Send(unsigned char* data, uint64 size) override;
    uint64 GetPendingSendBytes() override;
    uint64 GetPendingSendCount() override;
    int GetRemoteAddress(std::wstring& address, std::wstring& port) override;
    int GetLocalAddress(std::wstring& address, std::wstring& port) override;
    int Accept(Vorn::ComListener* listener) override;

    // Reports to the observer, as a transport's thread would.
    void ReportConnected();
    // Cancels every queued buffer, then reports the end with status 1010.
    void ReportDisconnected();
    int ReportReceived(const std::string& bytes);
    // Reports every queued buffer as written completely.
    void ReportSent();

    // What the service did to the session.
    std::wstring ConnectHost() const;
    std::wstring ConnectPort() const;
    int CloseCalls() const;
    std::vector<Buffer> Queued() const;

private:
    mutable std::mutex lock_;
    std::wstring host_;
    std::wstring port_;
    std::wstring remoteAddress_;
    std::wstring remotePort_;
    bool hasRemote_ = false;
    int closeCalls_ = 0;
    std::vector<Buffer> queued_;
};

class ScriptedListener : public Vorn::ComListener,
                         public boost::enable_shared_from_this<ScriptedListener> {
public:
    ScriptedListener(Vorn::ComIoService* ioService, ScriptLog* log);

    // The result StartListen gives; a listener that starts reports OnListenStarted.
    int startResult = 0;

    int StartListen(const std::wstring& address) override;
    // Reports OnListenStopped when it was listening.
    int StopListen() override;

    // Makes a session for an incoming peer, reports it accepted and accepts it (status 1001,
    // unless it was closed meanwhile: a close asked for while accepting wins).
    boost::shared_ptr<ScriptedSession> AcceptPeer();

private:
    ScriptLog* log_;
    bool listening_ = false;
};

class ScriptedIoService : public Vorn::ComIoService {
public:
    ScriptedIoService(int type, const std::wstring& scheme, ScriptLog* log);
    ~ScriptedIoService() override;

    // When set, CreateListener and CreateSession deliver nothing.
    bool makeNothing = false;
    // The connectResult of the sessions made from now on.
    int connectResult = 0;
    // Runs inside Stop, after the line is logged.
    std::function<void()> onStop;

    int Start() override;
    int IsStarted() override;
    void Stop() override;
    void CreateListener(boost::shared_ptr<Vorn::ComListener>& listener) override;
    Vorn::ComListener* NewListener() override;
    void CreateSession(boost::shared_ptr<Vorn::ComSession>& session,
                       const uint64* sessionId) override;
    Vorn::ComSession* NewSession(const uint64* sessionId) override;
    std::wstring GetScheme() override;

    // The newest live session of an id that this transport made, or nothing.
    boost::shared_ptr<ScriptedSession> Session(uint64 sessionId) const;
    // The live listeners this transport made, in the order made.
    std::vector<boost::shared_ptr<ScriptedListener>> Listeners() const;
    // Sessions made so far, alive or not.
    int SessionsMade() const;

    void Register(const boost::shared_ptr<ScriptedSession>& session);

private:
    std::wstring scheme_;
    ScriptLog* log_;
    mutable std::mutex lock_;
    std::vector<boost::weak_ptr<ScriptedSession>> sessions_;
    std::vector<boost::weak_ptr<ScriptedListener>> listeners_;
    int sessionsMade_ = 0;
};

std::string Narrow(const std::wstring& text);

}  // namespace VornTest
