#include "Platform/ComService/ComMsgFactory.h"

#include <map>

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

void ComMsgFactory::AddMsgCreator(uint64 msgId, ComMsgCreator* creator) {
    if (creator == nullptr) return;
    bool entered = false;
    try {
        entered = registry->creators.emplace(msgId, creator).second;
    } catch (...) {
        delete creator;
        throw;
    }
    if (!entered) delete creator;
}

ComMsg* ComMsgFactory::CreateMsg(uint64 msgId) {
    const auto found = registry->creators.find(msgId);
    return found != registry->creators.end() ? found->second->Create() : nullptr;
}

}  // namespace Vorn
