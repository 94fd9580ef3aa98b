#include "Platform/ComService/Impl/ComServiceImpl.h"

#include "Bases/Handle.h"
#include "Platform/ComService/Impl/ComIoService.h"
#include "Platform/ComService/Impl/ComIoServiceFactory.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

ComServiceImpl::ComServiceImpl() : observer(nullptr), dispatcher(nullptr) {}

ComServiceImpl::~ComServiceImpl() { Uninitialize(); }

bool ComServiceImpl::IsValidType(int type) { return type >= 2 && type <= 8; }

int ComServiceImpl::Initialize() try {
    switcher = std::make_unique<ComMsgSwitcher>();
    return 0;
} catch (...) {
    return 102;
}

void ComServiceImpl::Uninitialize() {
    RemoveAllIoServices();
    switcher.reset();
}

ComServiceObserver* ComServiceImpl::GetObserver() { return observer; }

void ComServiceImpl::SetObserver(ComServiceObserver* value) { observer = value; }

int ComServiceImpl::AddIoService(int type) try {
    if (!IsValidType(type)) return 104;
    std::unique_ptr<ComIoService> made(ComIoServiceFactory::Create(type));
    if (!made) return 102;
    if (ioServices.count(type) != 0) return 115;
    ioServices.emplace(type, std::move(made));
    return 0;
} catch (...) {
    return 102;
}

// The listeners are stopped and released before any transport goes: a listener works on its
// transport's objects, so none may be stopped or destroyed after its transport is destroyed.
// Sessions are released after each Stop for the same reason.
int ComServiceImpl::RemoveAllIoServices() {
    CloseAllSessions();
    RemoveAllListeners();
    for (auto& entry : ioServices) {
        entry.second->Stop();
        sessions.Purge(kAllTypes);
        entry.second.reset();
    }
    ioServices.clear();
    return 0;
}

int ComServiceImpl::RemoveIoService(int type) {
    if (!IsValidType(type)) return 104;
    CloseSessionsByType(type);
    StopListenByType(type);
    const auto found = ioServices.find(type);
    if (found == ioServices.end()) return 1;
    found->second->Stop();
    sessions.Purge(type);
    ioServices.erase(found);
    return 0;
}

void ComServiceImpl::AddParser(ComMsgParser* parser) {
    if (parser == nullptr || switcher == nullptr) return;
    try {
        switcher->AddParser(parser);
    } catch (...) {
    }
}

void ComServiceImpl::SetDispatcher(ComDispatcher* value) { dispatcher = value; }

uint64 ComServiceImpl::NewSessionId() { return CreateHandle(); }

int ComServiceImpl::DestroySessionId(uint64& sessionId) {
    return sessions.DestroyIdUnlessHeld(sessionId) ? 1 : 0;
}

}  // namespace Vorn
