#pragma once

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

class ComService;
class ComServiceImpl;
class ComSession;

// Base of the application's messages. The receive path sets the service and the session of
// every message a parser produces before it hands the message on; from then on the message
// belongs to the dispatcher or observer that receives it.
class VORN_COMSERVICE_API ComMsg {
public:
    ComMsg(const ComMsg& other);
    ComMsg& operator=(const ComMsg& other);
    virtual ~ComMsg();

    // Stores a buffer allocated with new[] and its size in the arguments and returns 0; any other
    // result is a failure and the buffer is not looked at. A sent buffer comes back through the
    // observer's OnSessionSent or OnSessionSendCanceled, where the application frees it with
    // delete[]; the service frees it only when a session refuses it. The base returns 1.
    virtual int Marshal(unsigned char*& data, uint64& size) const;
    // Reads the message from bytes; called by application code only. The base returns 1.
    virtual int Unmarshal(unsigned char* data, uint64 size);
    // Whether the message has a variable length; for parsers. The base returns 0.
    virtual int IsVariableLength() const;
    // The message's action; never called by the library. The base does nothing.
    virtual void Execute();

    // The id of the session the message arrived on, recorded when the session was set, so that
    // it stays right after the session is gone; 0 while no session is set.
    const uint64& GetSessionId() const;
    ComService* GetService() const;

protected:
    ComMsg();

    void SetService(ComService* value);
    // Also records the session's id (0 for a null session).
    void SetSession(ComSession* value);

private:
    // The receive path sets the service and the session.
    friend class ComServiceImpl;

    ComService* service;  // not owned
    ComSession* session;  // not owned; valid only while that session exists, never read here
    uint64 sessionId;     // the id of `session` when it was set
};

}  // namespace Vorn
