#pragma once

#include <list>
#include <set>
#include <string>

#include "Bases/Types.h"
#include "Platform/ComService/AudioDesc.h"
#include "Platform/ComService/AudioEncDesc.h"
#include "Platform/ComService/AudioRawDesc.h"
#include "Platform/ComService/ComDispatcher.h"
#include "Platform/ComService/ComHeapSessionOption.h"
#include "Platform/ComService/ComListenerSessionOption.h"
#include "Platform/ComService/ComMsg.h"
#include "Platform/ComService/ComMsgCreator.h"
#include "Platform/ComService/ComMsgFactory.h"
#include "Platform/ComService/ComMsgParser.h"
#include "Platform/ComService/ComMsgSwitcher.h"
#include "Platform/ComService/ComNetTcpSessionOption.h"
#include "Platform/ComService/ComNetTlsSessionOption.h"
#include "Platform/ComService/ComResultText.h"
#include "Platform/ComService/ComSendCopy.h"
#include "Platform/ComService/ComSerialPortSessionOption.h"
#include "Platform/ComService/ComServiceConstants.h"
#include "Platform/ComService/ComServiceExport.h"
#include "Platform/ComService/ComServiceObserver.h"
#include "Platform/ComService/ComServiceObserverBase.h"
#include "Platform/ComService/ComServiceVersion.h"
#include "Platform/ComService/ComSessionCause.h"
#include "Platform/ComService/ComSessionOption.h"
#include "Platform/ComService/ComShmSessionOption.h"
#include "Platform/ComService/ComUtf8Text.h"
#include "Platform/ComService/VideoDesc.h"
#include "Platform/ComService/VideoEncDesc.h"
#include "Platform/ComService/VideoRawDesc.h"

namespace Vorn {

// The application's entry to the communications service. Made by CreateComService, ended by
// DestroyComService.
//
// Transport type numbers: 2 "heap://" (in-process), 3 "shm://" (shared memory), 4 "net.tcp://",
// 5 "net.udp://", 6 "net.http://" (carries nothing), 7 "serial://". Any other number is refused
// with 104 (the count and pending-send queries give 0).
//
// Results: 0 success; 1 refused, not found or failed; 102 an object was not obtained; 104 bad
// argument; 105 nothing delivered; 115 already present; other numbers come from the transports.
// No operation throws.
//
// Threads: the service owns no thread. Events reach the observer and the dispatcher on the
// thread of the transport that reports them. Configure the service (Initialize, SetObserver,
// SetDispatcher, AddParser, the transport and listener operations) from one control thread,
// before listening or connecting; never remove a transport, uninitialise or destroy the service
// from inside a callback. Connecting, closing, sending and the queries may run on any thread.
class VORN_COMSERVICE_API ComService {
public:
    ComService();
    ComService(const ComService& other);
    ComService& operator=(const ComService& other);

    // Destroying the service closes every session, stops every listener and stops and destroys
    // every transport first.
    virtual ~ComService();

    // Creates the message switcher; call once, before any listener or session exists. A second
    // call replaces it with an empty one.
    virtual int Initialize() = 0;
    // RemoveAllIoServices, then destroys the switcher; Initialize may follow.
    virtual void Uninitialize() = 0;
    // StartListenAll.
    virtual int Start() = 0;
    // StopListenAll.
    virtual int Stop() = 0;
    virtual ComServiceObserver* GetObserver() = 0;
    // Sets or clears (null) the observer; not owned.
    virtual void SetObserver(ComServiceObserver* observer) = 0;
    // Creates and registers the transport of `type`; 115 when one is registered.
    virtual int AddIoService(int type) = 0;
    // Closes every session, stops every listener, stops and destroys every transport.
    virtual int RemoveAllIoServices() = 0;
    // The same for one type; 1 when no transport of the type was registered.
    virtual int RemoveIoService(int type) = 0;
    // Appends a parser to the switcher (not owned); nothing without Initialize or for null.
    virtual void AddParser(ComMsgParser* parser) = 0;
    // Sets or clears (null) the dispatcher; not owned. When set it takes every received message
    // and every unparsed byte instead of the observer.
    virtual void SetDispatcher(ComDispatcher* dispatcher) = 0;

    // Creates a listener for (type, address) without starting it. The address is kept as given;
    // its meaning belongs to the transport (a TCP or UDP port, a listener name). 115 when the key
    // is present, 1 without a transport of the type.
    virtual int AddListener(int type, const std::wstring& address) = 0;
    // Stops and removes that listener; 0 also when it is not there.
    virtual int RemoveListener(int type, const std::wstring& address) = 0;
    virtual int RemoveAllListeners() = 0;
    virtual int RemoveListenersByType(int type) = 0;
    // Starts the listeners of a type in address order. On the first failure every listener of
    // the type is stopped and removed, and that failure is returned.
    virtual int StartListenByType(int type) = 0;
    // Starts every listener in (type, address) order. On the first failure every listener is
    // stopped, all stay added, and that failure is returned.
    virtual int StartListenAll() = 0;
    // Stops the listeners of a type and removes them.
    virtual int StopListenByType(int type) = 0;
    // Stops every listener; they stay added and StartListenAll starts them again.
    virtual int StopListenAll() = 0;

    // A fresh session id, to pass to a connect operation.
    virtual uint64 NewSessionId() = 0;
    // Releases an id that no session holds and sets it to 0: 1. An id that a session holds is
    // kept: 0.
    virtual int DestroySessionId(uint64& sessionId) = 0;

    // Opens a client session on the transport of `type`; 0 means the connect has begun and its
    // outcome arrives as OnSessionConnected or OnSessionDisconnected. `sessionId` may be null;
    // when it points to a nonzero id the session takes that id (1 when a session holds it
    // already), otherwise a fresh one; the session's id is written back in either case.
    // `option` may be null and is read during the call only.
    virtual int Connect(int type, const std::wstring& host, const std::wstring& port,
                        uint64* sessionId, ComSessionOption* option) = 0;
    // `fullAddress` is host, colon, port, split at the last colon as FullAddressToAddressPort
    // does ("[::1]:80" gives the host ::1); 104 without a colon.
    virtual int ConnectByFullAddress(int type, const std::wstring& fullAddress, uint64* sessionId,
                                     ComSessionOption* option) = 0;
    // `url` is a scheme and a host; the transports are tried in ascending type and the first
    // whose scheme begins the url (compared with A-Z lowered) takes it, with the host lowered
    // and `port` unchanged; a host "[V6]" with V6 an IPv6 literal loses its brackets. 1 when no
    // registered transport has the scheme.
    virtual int ConnectByUrl(const std::wstring& url, const std::wstring& port, uint64* sessionId,
                             ComSessionOption* option) = 0;
    // `fullUrl` is scheme, host, colon, port, split at the last colon; 104 without a colon.
    // "net.tcp://[::1]:80" and "net.tcp://::1:80" name the same peer.
    virtual int ConnectByFullUrl(const std::wstring& fullUrl, uint64* sessionId,
                                 ComSessionOption* option) = 0;
    // 1 when the session is connected, 0 otherwise or for an unknown id.
    virtual int IsConnected(const uint64& sessionId) = 0;
    // Asks the session to close; its entry goes when it reports the disconnect. Always 0.
    virtual int CloseSession(const uint64& sessionId) = 0;
    virtual int CloseAllSessions() = 0;
    // Asks the sessions of a type to close and forgets them at once; their disconnects still
    // reach the observer.
    virtual int CloseSessionsByType(int type) = 0;

    // Marshals `msg` and sends the buffer on a connected session; 1 for an id that is not
    // connected or when Marshal fails, 104 for a null message. A buffer the session refuses is
    // freed here; an accepted one comes back through OnSessionSent or OnSessionSendCanceled.
    virtual int SendMsg(const uint64& sessionId, ComMsg* msg) = 0;
    // Sends the caller's bytes without copying them; they must stay valid until the session
    // reports them back. 104 for null data or size 0, 1 for an id that is not connected; a
    // refused buffer stays the caller's and is not reported.
    virtual int Send(const uint64& sessionId, unsigned char* data, uint64 size) = 0;
    // One Marshal per connected session of the type (or of all types), each buffer handled as
    // by SendMsg. 104 for a null message.
    virtual int BroadcastMsgByType(int type, ComMsg* msg) = 0;
    virtual int BroadcastMsg(ComMsg* msg) = 0;
    // The same buffer to every connected session of the type (or of all types); it comes back
    // once from each destination, as OnSessionSendCanceled with 0 written from one that refused.
    virtual int BroadcastByType(int type, unsigned char* data, uint64 size) = 0;
    virtual int Broadcast(unsigned char* data, uint64 size) = 0;
    // What connected sessions hold of the buffers handed to them and not yet reported back.
    virtual uint64 GetPendingSendBytes(const uint64& sessionId) = 0;
    virtual uint64 GetPendingSendBytesByType(int type) = 0;
    virtual uint64 GetTotalPendingSendBytes() = 0;
    virtual uint64 GetPendingSendCount(const uint64& sessionId) = 0;
    virtual uint64 GetPendingSendCountByType(int type) = 0;
    virtual uint64 GetTotalPendingSendCount() = 0;

    // Counts of the sessions that are connected, that are connecting, and both.
    virtual uint64 GetConnectedSessionCountByType(int type) = 0;
    virtual uint64 GetConnectedSessionCount() = 0;
    virtual uint64 GetConnectingSessionCountByType(int type) = 0;
    virtual uint64 GetConnectingSessionCount() = 0;
    virtual uint64 GetSessionCountByType(int type) = 0;
    virtual uint64 GetSessionCount() = 0;
    // The session's remote or local address and port texts; 1 for an unknown id, the session's
    // own failure (1003 when not connected) otherwise.
    virtual int GetSessionRemoteAddress(const uint64& sessionId, std::wstring& address,
                                        std::wstring& port) = 0;
    virtual int GetSessionLocalAddress(const uint64& sessionId, std::wstring& address,
                                       std::wstring& port) = 0;
    // The sessions whose remote address is one of the addresses `host` resolves to (and whose
    // remote port text equals `port`); 0 when any matched, else 1. `sessionIds` is emptied first.
    virtual int FindSessionsByRemoteEndpoint(const std::wstring& host, const std::wstring& port,
                                             std::set<uint64>& sessionIds) = 0;
    virtual int FindSessionsByRemoteHost(const std::wstring& host,
                                         std::set<uint64>& sessionIds) = 0;

    // Splits at the last colon: 1, or 0 without a colon (outputs unchanged). An address part "[V6]"
    // with V6 an IPv6 literal loses its brackets; other brackets, spaces and schemes are not
    // interpreted.
    static int FullAddressToAddressPort(const std::wstring& fullAddress, std::wstring& address,
                                        std::wstring& port);
    // address, colon, port, with an IPv6 literal address in brackets; always 1.
    static int AddressPortToFullAddress(const std::wstring& address, const std::wstring& port,
                                        std::wstring& fullAddress);
    // The numeric address texts `host` resolves to, in the resolver's order; 0 when there is at
    // least one, else 1. Blocks for the time of the lookup.
    static int ResolveAddress(const std::wstring& host, std::list<std::wstring>& addresses);
    // The same for the computer's own host name.
    static int GetLocalAddress(std::list<std::wstring>& addresses);
};

// Makes a service; 0, or 102 (then `service` is unchanged).
VORN_COMSERVICE_API int CreateComService(ComService*& service);
// Destroys a service made by CreateComService and sets `service` to null; always 0.
VORN_COMSERVICE_API int DestroyComService(ComService*& service);
// A fresh session id.
VORN_COMSERVICE_API uint64 NewSessionId();
// Releases an id from NewSessionId that was never given to a session; sets it to 0.
VORN_COMSERVICE_API void DestroySessionId(uint64& sessionId);

}  // namespace Vorn
