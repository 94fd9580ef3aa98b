#pragma once

#include <list>

#include "Bases/SerialBuffer.h"
#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

class ComMsg;
class ComMsgFactory;
class ComService;

// Turns a session's received bytes into messages. Registered with the service (AddParser) and
// chosen per session by the service's ComMsgSwitcher. CanParse and Parse run on the transports'
// threads, for different sessions possibly at the same time, but for one session one call at a
// time: a parser that keeps state of its own beyond the session's buffer guards it.
class VORN_COMSERVICE_API ComMsgParser {
public:
    ComMsgParser(const ComMsgParser& other);
    ComMsgParser& operator=(const ComMsgParser& other);
    virtual ~ComMsgParser();

    // Nonzero when this parser takes the session's byte stream, judged from the bytes that have
    // just arrived. `size` is shared by every parser asked for the same bytes.
    virtual int CanParse(const ComService& service, const uint64& sessionId, unsigned char* data,
                         uint64& size) = 0;
    // Reads the bytes that have just arrived (valid during the call only), appends every
    // complete message to `msgs` as a new object and keeps the bytes of an incomplete message in
    // `buffer`, the session's own parse buffer, for the next call. Nonzero when `msgs` holds
    // messages to deliver.
    virtual int Parse(const ComService& service, const uint64& sessionId, unsigned char* data,
                      uint64& size, SerialBuffer& buffer, std::list<ComMsg*>& msgs) = 0;

    // The factory the parser may make messages with; not owned.
    ComMsgFactory* GetMsgFactory();
    void SetMsgFactory(ComMsgFactory* value);

protected:
    ComMsgParser();

private:
    ComMsgFactory* factory;  // not owned
};

}  // namespace Vorn
