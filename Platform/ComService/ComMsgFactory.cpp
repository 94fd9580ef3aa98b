#include "Platform/ComService/ComMsgFactory.h"

#include <map>
#include <memory>

#include "Platform/ComService/ComMsgCreator.h"

namespace Vorn {

struct ComMsgFactory::Registry {
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    ~Registry() {
        for (auto& entry : creators) delete entry.second;
    }

    std::map<uint64, ComMsgCreator*> creators;  // owned
};

ComMsgFactory::ComMsgFactory() : registry(new Registry) {}
ComMsgFactory::ComMsgFactory(const ComMsgFactory& other) = default;
ComMsgFactory& ComMsgFactory::operator=(const ComMsgFactory& other) = default;
ComMsgFactory::~ComMsgFactory() = default;

// The factory owns `creator` from the call on: it is destroyed here when the id is taken or the
// entry cannot be made (then the exception passes on).
void ComMsgFactory::AddMsgCreator(uint64 msgId, ComMsgCreator* creator) {
    std::unique_ptr<ComMsgCreator> owned(creator);
    if (!owned) return;
    if (registry->creators.emplace(msgId, owned.get()).second) owned.release();
}

ComMsg* ComMsgFactory::CreateMsg(uint64 msgId) {
    const auto found = registry->creators.find(msgId);
    return found != registry->creators.end() ? found->second->Create() : nullptr;
}

}  // namespace Vorn
