#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "Platform/ComService/Impl/Asio/ComAsioSendIntake.h"
#include "Platform/ComService/Impl/ComSendQueue.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpSettings.h"

namespace boost {
namespace asio {
namespace ssl {
class context;
}  // namespace ssl
}  // namespace asio
}  // namespace boost

namespace Vorn {

class ComNetTcpIoService;
struct ComNetTlsStream;
struct ComTlsClientSetup;

// One TCP connection of the TCP transport.
//
// Thread model. Every socket operation but the write of a Send that finds the line free (below),
// every completion and every report to the observer runs on the transport's run thread, one
// handler at a time. The caller's thread runs DoConnect (which resolves only numeric addresses),
// Send, Close and the queries; Close only posts work, and DoConnect posts the connect attempts.
// Admit and Accept are called by the listener on the run thread. Fields marked "run thread" are
// touched by handlers only, so they need no lock. Send admits its record to the send queue, which
// keeps the pending-send figures, and hands it over through the intake (see ComAsioSendIntake);
// Close and DoConnect post through the intake too, so that the records of earlier Sends are taken
// before their handlers run.
//
// Writing at once. While the line is free (connected, not closing, no write outstanding, no
// byte handed over that is not written yet) a Send writes its record itself on the caller's
// thread, with one non-blocking system call, and still hands the record to the intake: the run
// thread reports it (or writes the rest of it) in Send order as for any other record, so only
// the waiting for the run thread is saved. The run thread offers the line only once nothing is
// queued or waiting in the intake. A Send that wrote its whole record leaves the line free for
// the next one, up to kMostWrittenAtOnce Sends per offer (a header and its body go out
// together); one that wrote only part of it, or the last one allowed, takes the line.
// `wireLock` makes the line free only for one Send at a time: a Send takes it for the write and
// for handing over its record, the run thread offers the line under it, and the opening's end
// and Close take it back before the socket may close, so no Send writes after a Close or into a
// socket being closed. A Send that finds the line taken (under the intake's lock, in the step
// that queues its record) skips wireLock: the line is offered and taken under the intake's lock
// too, so no record is queued behind the line's offer nor ahead of bytes a Send wrote at once.
// Lock order: wireLock, then the intake's lock.
//
// Openings (see ComSession). Each DoConnect draws an attempt; the connect of the latest attempt
// begins an opening on the run thread, and so does Admit. The created state is no opening. A
// completion carries the number of the opening that issued it and does nothing once that opening
// is no longer current. An opening ends in End, and its end is reported once (FinishEnd), so the
// end is reported once per opening whatever races with it (peer close, Close, aborted work).
// An accepted session is opened by Admit before the listener reports it, so that a Close asked
// for from OnSessionAccepted belongs to that opening and wins; it reads and writes only from
// Accept on, which the listener calls once the report has returned.
//
// Writing. Records queue in Send order without a copy. One write is outstanding at a time; it
// gathers the unwritten bytes of the front records into one scatter-gather write (small records
// copied into one piece of staging room, see GatherWrite), and the bytes
// it took are accounted across the records in order (ComSendQueue::Account). A
// drain queues its whole batch before it starts a write, so one write takes all of them. An
// opening that ends while a write is under way closes its socket at once but reports its end
// only when that write has completed (aborted, or done before the close) and told the bytes it
// took: the canceled records then carry exactly what the peer was given. Records handed over
// meanwhile are reported after the end, as they would have been without the wait.
class ComNetTcpSession : public ComSession,
                         public boost::enable_shared_from_this<ComNetTcpSession> {
public:
    // A `secure` session speaks TLS over its connection (see ComNetTlsIoService).
    ComNetTcpSession(ComNetTcpIoService* ioService, const uint64* sessionId, bool secure = false);
    // Closes the socket and frees the queued records without reporting them.
    ~ComNetTcpSession() override;

    // 0 when the connect got under way: OnSessionConnected or OnSessionDisconnected follows. A
    // numeric address is resolved here (1 when it or its port cannot be used); a name is
    // resolved on the run thread, and one that cannot be found ends the opening as a failed
    // connect, except a name no resolver could find (see IsImpossibleHostName): 1008 at once.
    // On a nonzero result nothing follows and the status is unchanged.
    int DoConnect(const std::wstring& host, const std::wstring& port,
                  ComSessionOption* option) override;
    // 0. The end follows on the run thread with OnSessionDisconnected.
    int Close() override;
    // 0 when queued (the buffer comes back through OnSessionSent or OnSessionSendCanceled);
    // 104 for null data with a nonzero size; 1 when nothing could be queued.
    int Send(unsigned char* data, uint64 size) override;
    // Sum of the sizes and number of the buffers Send took that are not yet reported back,
    // wherever they wait (see ComAsioSendIntake).
    uint64 GetPendingSendBytes() override;
    uint64 GetPendingSendCount() override;
    // 1003 when not connected or when the system could not tell the endpoint.
    int GetRemoteAddress(std::wstring& address, std::wstring& port) override;
    int GetLocalAddress(std::wstring& address, std::wstring& port) override;
    // Run thread only: begins reading and writing on a session that Admit opened (and admits it
    // first when the listener did not); 0, or 1 when it could not be opened. A session closed
    // since Admit stays closed: the queued close ends it.
    int Accept(ComListener* listener) override;
    // Run thread only, on a socket the listener has just accepted and before it reports the
    // session: the listener's settings applied, connected, its addresses readable; false when it
    // cannot be opened (the socket is closed then, and nothing is reported).
    bool Admit(const ComNetTcpSettings& settings);
    // Run thread only, for a secure session on a socket just accepted, before Admit: the server's
    // handshake, bounded by `limitMs`; `done` runs on the run thread with true once it succeeded.
    // A failure closes the socket and is logged with its cause; nothing is reported.
    void HandshakeAccepted(boost::shared_ptr<boost::asio::ssl::context> context, uint64 limitMs,
                           std::function<void(bool)> done);

    // The socket into which the listener accepts. Run thread only.
    boost::asio::ip::tcp::socket& GetSocket() { return socket; }

private:
    typedef std::vector<boost::asio::ip::tcp::endpoint> Endpoints;
    // What one DoConnect hands to the run thread: the settings copied from its option, the
    // texts, and the endpoints (found by DoConnect for a numeric address, else by the resolve).
    struct ConnectPlan {
        ComNetTcpSettings settings;
        boost::shared_ptr<ComTlsClientSetup> tls;  // a secure session's
        std::string host;
        std::string port;
        Endpoints endpoints;
    };
    // The buffers of the outstanding write, as a sequence that asio copies without copying
    // the buffers: they stay in writeBuffers until the write completes.
    struct WriteBuffers {
        typedef boost::asio::const_buffer value_type;
        typedef const boost::asio::const_buffer* const_iterator;
        const_iterator first;
        const_iterator last;
        const_iterator begin() const { return first; }
        const_iterator end() const { return last; }
    };

    // Completes a write once every byte is taken or on the first error, like asio's
    // transfer_all, but lets each system call take as much as the system will, where
    // transfer_all stops every call at 64 KiB.
    struct WholeWrite {
        size_t operator()(const boost::system::error_code& error, size_t) const {
            return error ? 0 : std::numeric_limits<size_t>::max();
        }
    };
    typedef std::function<void(const boost::system::error_code&, size_t)> IoHandler;

    // Handlers, run thread.
    void StartConnect(boost::shared_ptr<ConnectPlan> plan, uint64 attempt);
    void HandleResolve(uint64 opening, boost::shared_ptr<ConnectPlan> plan,
                       const boost::system::error_code& error,
                       const boost::asio::ip::tcp::resolver::results_type& results);
    void StartConnectTimer(const boost::shared_ptr<ConnectPlan>& plan);
    void HandleConnectTimeout(uint64 opening, boost::shared_ptr<ConnectPlan> plan,
                              const boost::system::error_code& error);
    void ConnectTo(boost::shared_ptr<ConnectPlan> plan, size_t index);
    void HandleConnect(uint64 opening, boost::shared_ptr<ConnectPlan> plan, size_t index,
                       const boost::system::error_code& error);
    void StartClientHandshake(uint64 opening, boost::shared_ptr<ConnectPlan> plan);
    void HandleClientHandshake(uint64 opening, const boost::system::error_code& error);
    // A secure opening's read into receiveBuffer and write of `buffers`, through its TLS layer,
    // which the handler holds until it has run.
    void StartTlsRead(IoHandler handler);
    void StartTlsWrite(const WriteBuffers& buffers, IoHandler handler);
    // Sends the TLS closing alert before an end, when no write is under way; never waits.
    void SayTlsGoodbye();
    // The connection is up (and its handshake done): connected, reported, reading and writing.
    void BeginConnected(uint64 opening);
    void StartRead(uint64 opening);
    void HandleRead(uint64 opening, const boost::system::error_code& error, size_t count);
    void DrainSends();
    // Queues one record as a Send of it does; true when it was queued.
    bool QueueRecord(const ComSendQueue::Record& record);
    // Reports what is complete and starts a write of the queued records, or offers the line.
    void WriteQueued();
    // Lists in writeBuffers the unwritten bytes of the front records for one write, small
    // records copied into staging.
    void GatherWrite();
    void HandleWrite(uint64 opening, const boost::system::error_code& error, size_t count);
    void DoClose();

    // Caller's thread: fills the endpoints of a numeric address; 0, or DoConnect's refusal.
    int ResolveAtOnce(ConnectPlan& plan);
    // Caller's thread: what a secure session's client checks; false (logged) when its files
    // cannot be used.
    bool PrepareTlsConnect(ConnectPlan& plan, ComSessionOption* option);

    // Run thread helpers.
    // Begins an opening with a receive buffer of `bufferSize`; ends it at once when the buffer
    // cannot be had.
    void Open(uint64 bufferSize);
    // Ends the current opening, if any, and closes the socket; reports now, or once the write
    // under way has completed.
    void End();
    // The end's reports: the queued records canceled, OnSessionDisconnected, the late records.
    void FinishEnd();
    // Makes the socket non-blocking for the writes of Send; false on failure.
    bool PrepareWire();
    // Lets the next Send write at once when nothing is queued or written; run thread.
    void OfferWire();
    // No Send writes from now on; any thread.
    void TakeWire();
    // One record in the system log when `error` is a reset by the peer.
    void LogReset(const wchar_t* function, int line, const boost::system::error_code& error);
    void CacheEndpoints();
    int FormatEndpoint(bool remote, std::wstring& address, std::wstring& port);

    ComNetTcpIoService& transport;
    const bool secure;

    // Run thread; a Send also writes into it, under wireLock while the line is free.
    boost::asio::ip::tcp::socket socket;
    boost::asio::ip::tcp::resolver resolver;   // run thread; the resolve of a name
    boost::asio::steady_timer connectTimer;    // run thread; the connect timeout of an opening
    boost::shared_ptr<ComNetTlsStream> tls;    // run thread; the TLS layer of a secure opening
    std::vector<unsigned char> receiveBuffer;  // run thread; sized by each opening
    // Its records: run thread; its figures: any thread.
    ComSendQueue sendQueue;
    typedef ComAsioSendIntake<ComSendQueue::Record> Intake;
    Intake intake;                                        // its own lock
    std::vector<ComSendQueue::Record> drainBatch;         // run thread; the batch a drain works on
    std::vector<boost::asio::const_buffer> writeBuffers;  // run thread; of the outstanding write
    std::vector<unsigned char> staging;  // run thread; copies of small records, for one write
    bool writing;                        // run thread; a write is outstanding
    bool endDeferred;                    // run thread; the end waits for the outstanding write
    std::vector<ComSendQueue::Record> lateRecords;  // run thread; handed over while the end waited
    bool isConnected;                               // run thread; reading and writing may go on

    // Guards the socket while a Send writes into it. wireFree is offered only under wireLock and
    // the intake's lock both; it is taken under wireLock (Close, the end), or under both by the
    // Send that wrote at once. A Send reads it under the intake's lock to queue without wireLock,
    // and under wireLock to write.
    std::mutex wireLock;
    std::atomic<bool> wireFree;
    // Sends that wrote at once since the line was last offered; under wireLock.
    size_t writtenAtOnce;

    // The endpoints of the current connection, taken when it was made: the queries never touch
    // the socket, which the run thread may be closing. Only the run thread writes them, so it
    // may also read them without the lock.
    std::mutex endpointLock;  // guards the three fields below
    bool endpointsKnown;
    boost::asio::ip::tcp::endpoint localEndpoint;
    boost::asio::ip::tcp::endpoint remoteEndpoint;
};

}  // namespace Vorn
