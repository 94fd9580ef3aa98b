#pragma once

#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

class ComMsg;

// Makes the messages of one message type; registered with a ComMsgFactory, which then owns it.
class VORN_COMSERVICE_API ComMsgCreator {
public:
    ComMsgCreator(const ComMsgCreator& other);
    ComMsgCreator& operator=(const ComMsgCreator& other);
    virtual ~ComMsgCreator();

    // A new message of the creator's type; the caller owns it.
    virtual ComMsg* Create() = 0;

protected:
    ComMsgCreator();
};

}  // namespace Vorn
