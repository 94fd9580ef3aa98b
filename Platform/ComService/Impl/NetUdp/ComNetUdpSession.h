#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "Bases/DatagramBatch.h"
#include "Platform/ComService/Impl/Asio/ComAsioSendIntake.h"
#include "Platform/ComService/Impl/ComSendQueue.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

class ComNetUdpIoService;

// One UDP session, in one of two roles decided by how it is opened. A receiving session (made by
// a listener, opened by Admit and Accept) owns a socket bound to the listen address and delivers
// every datagram that arrives there, from any sender, as bytes of this session. A sending session
// (opened by Connect) owns an IPv4 socket bound to a port the system chooses and sends each buffer
// as datagrams of at most the buffer size, to the destination resolved once by Connect.
//
// Thread model. The caller's thread binds the sockets (StartListen with Admit and Accept, Connect
// with DoConnect, which also resolves the destination and reports OnSessionConnected) and runs
// Send, Close and the queries; Send and Close only post work, and the queries read what the
// opening stored, never the resolver or the sockets. Every receive, send and close runs on the
// transport's run thread, one handler at a time, and so do the other reports. Fields marked "run
// thread" are touched by handlers only. A socket pointer, the buffer size and the destination are
// written once, on the caller's thread, before the flag that publishes the socket; handlers that
// use them are posted after. Send admits its record to the send queue, which keeps the
// pending-send figures, and hands it over through the intake (see ComAsioSendIntake); Close posts
// through the intake too, so that the records of earlier Sends are taken before the close runs.
//
// Batches. Both directions move several datagrams per system call (DatagramBatch), on a socket
// in non-blocking mode, and wait on the socket only when the system has nothing to give or no
// room to take. A batch is one datagram per slot, so every datagram keeps its boundary; a record
// is cut into datagrams of at most the buffer size, and no datagram carries bytes of two records.
// The records of a batch are reported in Send order once the system took their last datagram.
// Where the system can, consecutive datagrams of one size (a stream of equal small Sends) leave
// as one message that the system cuts back into those datagrams, so that the way through its
// stack is paid per batch rather than per datagram; the receiver cannot tell.
//
// Destination. A host given as a dotted-decimal IPv4 address with a decimal port is taken as it
// stands, without asking the resolver. (The system resolver, asked with the address-configured
// flag, would refuse it on a host that has no IPv4 address besides loopback, where the address is
// still reachable.) A destination that cannot be resolved leaves the session open without one:
// its first buffer ends the session, as a failed send does.
//
// Openings (see ComSession). Each Admit or DoConnect begins an opening on the caller's thread; the
// created state is opening 0. Work carries the number it was issued under and does nothing once
// that opening is no longer current. An opening ends once (DoClose), and only that end reports
// OnSessionDisconnected. A Close asked for while the
// listener reports the session (between Admit and Accept) belongs to the opening and wins: the
// session never receives and ends as any opening does.
class ComNetUdpSession : public ComSession,
                         public boost::enable_shared_from_this<ComNetUdpSession> {
public:
    ComNetUdpSession(ComNetUdpIoService* ioService, const uint64* sessionId);
    // Closes both sockets and frees the queued records without reporting them.
    ~ComNetUdpSession() override;

    // Opens the session for sending and reports OnSessionConnected before it returns; 0. 1 when
    // the send socket cannot be opened or bound, or when the session already had one (a sending
    // session is opened once); nothing is reported then. The buffer size is capped at the
    // largest IPv4 datagram (65507 bytes).
    int DoConnect(const std::wstring& host, const std::wstring& port,
                  ComSessionOption* option) override;
    // 0. An opened session ends on the run thread with OnSessionDisconnected; one never opened
    // is closed at once without a report.
    int Close() override;
    // 0 when queued; 104 for null data or size 0; 1 on a session that cannot send.
    int Send(unsigned char* data, uint64 size) override;
    uint64 GetPendingSendBytes() override;
    uint64 GetPendingSendCount() override;
    // A sending session: its destination as Connect resolved it (1003 when it did not resolve).
    // A receiving session has no peer: 1003.
    int GetRemoteAddress(std::wstring& address, std::wstring& port) override;
    // The local end of the session's socket.
    int GetLocalAddress(std::wstring& address, std::wstring& port) override;
    // Begins receiving on a session that Admit opened; when the listener did not bind and admit
    // it first, does both on the listener's address. 0, or 104 or 105 as the listener would.
    int Accept(ComListener* listener) override;

    // Binds the receive socket to `endpoint` ahead of Admit, so that a listener can refuse an
    // address before it reports anything; 0 with the bound port in `port`, or 105.
    int BindReceiveSocket(const boost::asio::ip::udp::endpoint& endpoint, unsigned short& port);
    // Opens the bound session as a receiving session, connected with its address readable; it
    // receives nothing until Accept. 0, or 1 when the session cannot be opened; throws when its
    // receive buffer cannot be had (the listener's StartListen and Accept give 1 then).
    int Admit();

private:
    typedef boost::asio::ip::udp::socket Socket;
    // A record as Send hands it over: the opening it was sent under comes along.
    struct Handed {
        ComSendQueue::Record record;
        uint64 opening;
    };

    // Handlers, run thread.
    // Receives what is waiting, a batch of datagrams per system call, and delivers each; when
    // nothing is, looks again for a short while after the last arrival, then waits for the
    // socket.
    void StartReceive(uint64 opening);
    void PostReceive(uint64 opening);
    // Delivers the first `count` slots of a batch, each as one OnSessionReceived.
    void DeliverBatch(uint64 opening, size_t count);
    void HandleReceiveWait(uint64 opening, const boost::system::error_code& error);
    void DrainSends();
    // Sends the next datagrams of the queued records, a batch per system call; waits for room in
    // the socket when the system takes none. Whoever finds the queue idle posts it; while the
    // queue holds records, exactly one SendQueued or wait for room is outstanding.
    void SendQueued(uint64 opening);
    void PostSendQueued(uint64 opening);
    void HandleSendWait(uint64 opening, const boost::system::error_code& error);
    // Ends the opening unless it has ended already or a newer one has begun.
    void DoClose(uint64 opening);

    // Resolves the destination texts for IPv4; false when that fails.
    bool Resolve(const std::string& host, const std::string& port,
                 boost::asio::ip::udp::endpoint& destination);
    // True, with the endpoint, when the texts are a dotted-decimal IPv4 address and a decimal
    // port of at most 65535; the resolver's answer for any other text is left to the resolver.
    static bool ParseNumeric(const std::string& host, const std::string& port,
                             boost::asio::ip::udp::endpoint& destination);
    void SetLocalEndpoint(const Socket& socket, bool sending);

    ComNetUdpIoService& transport;

    boost::shared_ptr<Socket> receiveSocket;  // set once (published by hasReceiveSocket)
    boost::shared_ptr<Socket> sendSocket;     // set once (published by hasSendSocket)
    std::atomic<bool> hasReceiveSocket;
    std::atomic<bool> hasSendSocket;
    // The largest datagram sent, and the receive buffer's size; written before the opening is
    // published.
    uint64 bufferSize;
    // Where a sending session sends; written by DoConnect (also under addressLock, for the
    // queries) before the send socket is published, never changed afterwards.
    bool destinationKnown;
    boost::asio::ip::udp::endpoint destination;
    // Room for a batch of datagrams of bufferSize each, one after the other; run thread after
    // Admit sized it. Left unfilled, so that pages no datagram reached cost no memory.
    std::unique_ptr<unsigned char[]> receiveBuffer;
    std::vector<DatagramSlot> receiveSlots;  // run thread; a slot per datagram of a batch
    // When the last batch of datagrams came; run thread.
    std::chrono::steady_clock::time_point lastArrival;
    std::vector<DatagramSlot> sendSlots;  // run thread; the datagrams of one send call
    // Whether runs of datagrams of one size go to the system as one message (DatagramBatch::Send);
    // set by DoConnect before the send socket is published, then run thread.
    bool sendSegmented;
    // Its records: run thread; its figures: any thread.
    ComSendQueue sendQueue;
    ComAsioSendIntake<Handed> intake;  // its own lock
    std::vector<Handed> drainBatch;    // run thread; the batch a drain works on

    std::mutex addressLock;  // guards the fields below, and the destination for the queries
    bool sending;
    bool localKnown;
    boost::asio::ip::udp::endpoint localEndpoint;
};

}  // namespace Vorn
