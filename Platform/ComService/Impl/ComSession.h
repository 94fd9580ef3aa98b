#pragma once

#include <atomic>
#include <string>

#include "Bases/SerialBuffer.h"
#include "Bases/Types.h"

namespace Vorn {

class ComIoService;
class ComListener;
class ComSessionObserver;
class ComSessionOption;

// One connection of a transport. Owned through boost::shared_ptr; each concrete session also
// derives from boost::enable_shared_from_this of itself, and all work it leaves outstanding holds
// a reference taken from that base, so a session lives until its last completion has run.
//
// Threads: the service calls Connect, Close, Send, the pending-send and address queries from
// application threads, concurrently with the transport's own threads that run the session and
// report through the observer. The status is atomic for that reason; each transport says how it
// guards the rest of its state.
//
// Status numbers: 101 created, 1005 opening, 1001 connected, 1011 closing, 1010 closed.
class ComSession {
public:
    enum Status {
        StatusCreated = 101,
        StatusOpening = 1005,
        StatusConnected = 1001,
        StatusClosing = 1011,
        StatusClosed = 1010,
    };

    // Takes *sessionId as its id when given and nonzero, otherwise a fresh one from CreateHandle.
    ComSession(ComIoService* ioService, const uint64* sessionId);
    ComSession(const ComSession&) = delete;
    ComSession& operator=(const ComSession&) = delete;
    // Releases the id exactly once.
    virtual ~ComSession();

    // 1 for the in-process and shared-memory sessions; nothing in the library calls it.
    virtual int IsLocal();
    // In status 101 or 1010 stores `option` and returns DoConnect's result; otherwise 1 and
    // nothing changes. The option is read during the call only.
    virtual int Connect(const std::wstring& host, const std::wstring& port,
                        ComSessionOption* option);
    // The transport's client-side open; 0 when the open has begun.
    virtual int DoConnect(const std::wstring& host, const std::wstring& port,
                          ComSessionOption* option) = 0;
    // Begins the end of the session; 0. Never blocks on the transport's threads.
    virtual int Close();
    // 1 when the status is 1001.
    virtual int IsConnected();
    // Queues the caller's buffer without copying; 0 when accepted. Every accepted buffer is named
    // exactly once in OnSessionSent or OnSessionSendCanceled; a refused one stays the caller's.
    virtual int Send(unsigned char* data, uint64 size) = 0;
    // Bytes and buffers handed to Send that the session has not yet taken.
    virtual uint64 GetPendingSendBytes() = 0;
    virtual uint64 GetPendingSendCount() = 0;
    // The peer's and the local end's address and port as texts; 1003 when not connected.
    virtual int GetRemoteAddress(std::wstring& address, std::wstring& port) = 0;
    virtual int GetLocalAddress(std::wstring& address, std::wstring& port) = 0;
    // The server-side open of a session that `listener` made; 0 when the open has begun.
    virtual int Accept(ComListener* listener) = 0;

    const uint64& GetSessionId() const { return sessionId; }
    int GetStatus() const { return status.load(); }
    ComIoService* GetIoService() const { return ioService; }
    ComSessionObserver* GetObserver() const { return observer.load(); }
    // Set by the service before it opens or accepts the session.
    void SetObserver(ComSessionObserver* value) { observer.store(value); }
    ComSessionOption* GetOption() const { return option; }
    // Never touched by the session itself: the service hands it to the session's parser on every
    // receive. Only the thread that delivers the session's bytes uses it.
    SerialBuffer& GetParseBuffer() { return parseBuffer; }

protected:
    void SetStatus(int value) { status.store(value); }

    std::atomic<ComSessionObserver*> observer;  // not owned
    ComIoService* ioService;                    // not owned
    uint64 sessionId;                           // fixed at construction
    std::atomic<int> status;
    ComSessionOption* option;  // the last Connect's; not owned, read in DoConnect
    SerialBuffer parseBuffer;
};

}  // namespace Vorn
