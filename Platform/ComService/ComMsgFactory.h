#pragma once

#include <memory>

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

class ComMsg;
class ComMsgCreator;

// Makes a message from a numeric message id through the creator registered under it. The
// registry owns its creators and destroys each once, in ascending id order, when the last
// factory that refers to it goes.
//
// Copies share the registry: a copy made by the copy constructor or the copy assignment refers
// to the same registry as its source (shared ownership), so a creator added through one is seen
// by all, and the creators are destroyed only with the last of them.
//
// Not guarded: register the creators before parsers use the factory; CreateMsg may then run on
// several threads at once.
class VORN_COMSERVICE_API ComMsgFactory {
public:
    ComMsgFactory();
    ComMsgFactory(const ComMsgFactory& other);
    ComMsgFactory& operator=(const ComMsgFactory& other);
    virtual ~ComMsgFactory();

    // Takes over every non-null creator: it is kept under `msgId`, or destroyed at once when a
    // creator is already registered under that id (the registered one stays). A creator must be
    // given to one factory under one id only.
    void AddMsgCreator(uint64 msgId, ComMsgCreator* creator);
    // A new message from the creator of `msgId`, owned by the caller; null when none is there.
    ComMsg* CreateMsg(uint64 msgId);

private:
    struct Registry;

    std::shared_ptr<Registry> registry;
};

}  // namespace Vorn
