#pragma once

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

class ComMsg;
class ComMsgFactory;
class ComService;

// Takes what a service receives in place of the observer's OnMsgReceived and OnDataReceived
// once it is set on the service. Called on the transports' threads, possibly several at once.
// The service ignores the results.
class VORN_COMSERVICE_API ComDispatcher {
public:
    ComDispatcher(const ComDispatcher& other);
    ComDispatcher& operator=(const ComDispatcher& other);
    virtual ~ComDispatcher();

    // A message a parser produced, with its service and session set; the dispatcher owns it.
    virtual int DispatchMsg(ComService* service, const uint64& sessionId, ComMsg* msg) = 0;
    // Received bytes that no parser took; valid only during the call.
    virtual int DispatchData(ComService* service, const uint64& sessionId, unsigned char* data,
                             uint64 size) = 0;

    // The factory the dispatcher may use; not owned.
    void SetMsgFactory(ComMsgFactory* value);

protected:
    ComDispatcher();

    ComMsgFactory* factory;  // not owned
};

}  // namespace Vorn
