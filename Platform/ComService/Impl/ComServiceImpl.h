#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComSendCopies.h"
#include "Platform/ComService/Impl/ComSessionCauses.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/ComSessionTable.h"

namespace Vorn {

class ComIoService;
class ComListener;

// The one implementation of ComService. It owns its transports (one per type number) and its
// switcher, and keeps four ordered tables, each walked in ascending key order: transports,
// listeners, and the connecting and connected sessions in `sessions`.
//
// Threads and locks: the service owns no thread and posts nothing; every relay to the observer,
// dispatcher, switcher and parsers runs on the thread that reported the event. The session table
// guards itself with a lock of its own (ComSessionTable.h), and the service calls the observer
// and the dispatcher outside its operations. The transport table, the listener table and
// observer, dispatcher and switcher are touched without a lock: they are changed only from the
// application's control thread, and transport threads only read the three pointers.
//
// Results are numbers: no exception leaves a ComService operation (those that call into a
// transport or the application turn one into their failure number). No exception leaves the
// relays either, whatever the application code they call throws: every call of application code
// goes through CallApplication (ComApplicationCall.h), which logs what was thrown. A relay whose
// session can no longer be served as the application expects (OnSessionAccepted,
// OnSessionConnected, OnSessionReceived) then closes that session, which ends it as any Close
// does; the relays of ends and send reports, and those of listeners, go on as if the call had
// returned.
class ComServiceImpl : public ComService, public ComListenerObserver, public ComSessionObserver {
public:
    ComServiceImpl();
    ComServiceImpl(const ComServiceImpl&) = delete;
    ComServiceImpl& operator=(const ComServiceImpl&) = delete;
    ~ComServiceImpl() override;

    int Initialize() override;
    void Uninitialize() override;
    int Start() override;
    int Stop() override;
    ComServiceObserver* GetObserver() override;
    void SetObserver(ComServiceObserver* value) override;
    int AddIoService(int type) override;
    int RemoveAllIoServices() override;
    int RemoveIoService(int type) override;
    void AddParser(ComMsgParser* parser) override;
    void SetDispatcher(ComDispatcher* value) override;

    // False on a thread of a transport or listener of `type` (kAllTypes: of any type), the
    // threads that make the callbacks, where removing that transport would wait for the calling
    // thread itself; false as well while a removal runs, whose callbacks (also those it makes on
    // its own thread while it drains) must not change the tables it walks. RemoveIoService and
    // RemoveAllIoServices then refuse with 1 and change nothing; Uninitialize does nothing, and
    // DestroyComService refuses with 1 and keeps the service. Reads the transport and listener
    // tables, which only the control thread changes.
    bool MayRemoveTransports(int type = kAllTypes) const;

    int AddListener(int type, const std::wstring& address) override;
    // The listener under (type, address), empty when there is none; control thread only.
    boost::shared_ptr<ComListener> FindListener(int type, const std::wstring& address) const;
    int RemoveListener(int type, const std::wstring& address) override;
    int RemoveAllListeners() override;
    int RemoveListenersByType(int type) override;
    int StartListenByType(int type) override;
    int StartListenAll() override;
    int StopListenByType(int type) override;
    int StopListenAll() override;

    uint64 NewSessionId() override;
    int DestroySessionId(uint64& sessionId) override;

    int Connect(int type, const std::wstring& host, const std::wstring& port, uint64* sessionId,
                ComSessionOption* option) override;
    int ConnectByFullAddress(int type, const std::wstring& fullAddress, uint64* sessionId,
                             ComSessionOption* option) override;
    int ConnectByUrl(const std::wstring& url, const std::wstring& port, uint64* sessionId,
                     ComSessionOption* option) override;
    int ConnectByFullUrl(const std::wstring& fullUrl, uint64* sessionId,
                         ComSessionOption* option) override;
    int IsConnected(const uint64& sessionId) override;
    int CloseSession(const uint64& sessionId) override;
    int CloseAllSessions() override;
    int CloseSessionsByType(int type) override;

    int SendMsg(const uint64& sessionId, ComMsg* msg) override;
    int Send(const uint64& sessionId, unsigned char* data, uint64 size) override;
    int BroadcastMsgByType(int type, ComMsg* msg) override;
    int BroadcastMsg(ComMsg* msg) override;
    int BroadcastByType(int type, unsigned char* data, uint64 size) override;
    int Broadcast(unsigned char* data, uint64 size) override;
    uint64 GetPendingSendBytes(const uint64& sessionId) override;
    uint64 GetPendingSendBytesByType(int type) override;
    uint64 GetTotalPendingSendBytes() override;
    uint64 GetPendingSendCount(const uint64& sessionId) override;
    uint64 GetPendingSendCountByType(int type) override;
    uint64 GetTotalPendingSendCount() override;

    // Sending copies that the service owns (ComSendCopy.h); results as Send and Broadcast.
    int SendCopy(const uint64& sessionId, const unsigned char* data, uint64 size);
    int BroadcastCopyByType(int type, const unsigned char* data, uint64 size);
    int BroadcastCopy(const unsigned char* data, uint64 size);

    // The cause of the last failure or end of a session (ComSessionCause.h): 0, or 1 when none
    // is kept. Any thread.
    int GetSessionCause(const uint64& sessionId, ComSessionCause& cause) const;

    uint64 GetConnectedSessionCountByType(int type) override;
    uint64 GetConnectedSessionCount() override;
    uint64 GetConnectingSessionCountByType(int type) override;
    uint64 GetConnectingSessionCount() override;
    uint64 GetSessionCountByType(int type) override;
    uint64 GetSessionCount() override;
    int GetSessionRemoteAddress(const uint64& sessionId, std::wstring& address,
                                std::wstring& port) override;
    int GetSessionLocalAddress(const uint64& sessionId, std::wstring& address,
                               std::wstring& port) override;
    int FindSessionsByRemoteEndpoint(const std::wstring& host, const std::wstring& port,
                                     std::set<uint64>& sessionIds) override;
    int FindSessionsByRemoteHost(const std::wstring& host, std::set<uint64>& sessionIds) override;

    // ComListenerObserver: from the listeners, on the threads their transport Parts name.
    int OnListenStarted(ComListener* listener) override;
    int OnListenStopped(ComListener* listener) override;
    int OnSessionAccepted(ComListener* listener, boost::shared_ptr<ComSession> session) override;

    // ComSessionObserver: from the sessions, on their transport's threads.
    int OnSessionConnected(boost::shared_ptr<ComSession> session) override;
    int OnSessionDisconnected(boost::shared_ptr<ComSession> session) override;
    int OnSessionReceived(boost::shared_ptr<ComSession> session, unsigned char* data,
                          uint64 size) override;
    int OnSessionSent(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                      uint64 size, uint64 written) override;
    int OnSessionSendCanceled(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                              uint64 size, uint64 written) override;

private:
    typedef std::map<int, std::unique_ptr<ComIoService>> IoServiceTable;
    typedef std::map<std::pair<int, std::wstring>, boost::shared_ptr<ComListener>> ListenerTable;

    // Stands for "every type" where a helper takes a type number.
    static const int kAllTypes = ComSessionTable::kAllTypes;

    static bool IsValidType(int type);
    bool IsOnTransportThread(int type) const;

    // Listeners.
    int StartListeners(int type);
    void StopListeners(int type, bool remove);

    // Sessions.
    int OpenSession(ComIoService* ioService, const std::wstring& host, const std::wstring& port,
                    uint64* sessionId, ComSessionOption* option);
    int FindSessions(const std::wstring& host, const std::wstring* port,
                     std::set<uint64>& sessionIds);
    // Keeps the cause the session recorded, if any.
    void KeepCause(const ComSession& session);

    // Sending.
    static int MarshalMsg(const ComMsg* msg, uint64 sessionId, unsigned char*& data, uint64& size);
    static int SendTo(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                      uint64 size);
    int BroadcastMsgTo(int type, ComMsg* msg);
    int BroadcastTo(int type, unsigned char* data, uint64 size);
    int BroadcastCopyTo(int type, const unsigned char* data, uint64 size);
    // True when the report names one of the service's copies, which it then settles; such a
    // report goes no further.
    bool SettleCopy(unsigned char* data);

    // Receiving. These run application code and let its exceptions pass to OnSessionReceived.
    int Receive(const boost::shared_ptr<ComSession>& session, unsigned char* data, uint64 size);
    int DeliverMsgs(const boost::shared_ptr<ComSession>& session, std::list<ComMsg*>& msgs);
    bool DeliverMsg(const boost::shared_ptr<ComSession>& session, ComMsg* msg);
    int DeliverData(const uint64& sessionId, unsigned char* data, uint64 size);

    // First, so that it goes last: copies still held are freed once the transports are gone.
    ComSendCopies copies;          // guards itself; any thread
    ComServiceObserver* observer;  // not owned; control thread writes, all threads read
    IoServiceTable ioServices;     // owned transports; control thread only
    ListenerTable listeners;       // control thread only
    // On cache lines of its own: every Send takes its lock, and the fields that every report
    // reads (copies, observer, dispatcher, switcher) should not share a line with it.
    alignas(64) ComSessionTable sessions;      // guards itself; any thread
    alignas(64) ComSessionCauses causes;       // guards itself; any thread
    ComDispatcher* dispatcher;                 // not owned; control thread writes, all threads read
    std::unique_ptr<ComMsgSwitcher> switcher;  // control thread writes, all threads read
    std::atomic<bool> removing;                // a RemoveIoService or RemoveAllIoServices runs
};

}  // namespace Vorn
