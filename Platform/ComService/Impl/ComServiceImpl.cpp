#include "Platform/ComService/Impl/ComServiceImpl.h"

#include "Bases/Handle.h"
#include "Platform/ComService/Impl/ComIoService.h"
#include "Platform/ComService/Impl/ComIoServiceFactory.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

ComServiceImpl::ComServiceImpl() : observer(nullptr), dispatcher(nullptr), switcher(nullptr) {}

ComServiceImpl::~ComServiceImpl() {
    RemoveAllIoServices();
    delete switcher;
    switcher = nullptr;
}

bool ComServiceImpl::IsValidType(int type) { return type >= 2 && type <= 7; }

bool ComServiceImpl::IsOfType(const boost::shared_ptr<ComSession>& session, int type) {
    return session && (type == kAllTypes || session->GetIoService()->GetType() == type);
}

int ComServiceImpl::Initialize() try {
    ComMsgSwitcher* made = new ComMsgSwitcher;
    delete switcher;
    switcher = made;
    return 0;
} catch (...) {
    return 102;
}

void ComServiceImpl::Uninitialize() {
    RemoveAllIoServices();
    delete switcher;
    switcher = nullptr;
}

ComServiceObserver* ComServiceImpl::GetObserver() { return observer; }

void ComServiceImpl::SetObserver(ComServiceObserver* value) { observer = value; }

int ComServiceImpl::AddIoService(int type) try {
    if (!IsValidType(type)) return 104;
    ComIoService* made = ComIoServiceFactory::Create(type);
    if (made == nullptr) return 102;
    if (ioServices.count(type) != 0) {
        delete made;
        return 115;
    }
    try {
        ioServices.emplace(type, made);
    } catch (...) {
        delete made;
        return 102;
    }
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
        PurgeSessions(kAllTypes);
        delete entry.second;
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
    PurgeSessions(type);
    delete found->second;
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
    CsLocker locker(sessionLock);
    if (IsHeldLocked(sessionId)) return 0;
    DestroyHandle(sessionId);
    sessionId = 0;
    return 1;
}

void ComServiceImpl::PurgeSessions(int type) {
    CsLocker locker(sessionLock);
    for (SessionTable* table : {&connectingSessions, &connectedSessions}) {
        for (auto it = table->begin(); it != table->end();) {
            it = type == kAllTypes || IsOfType(it->second, type) ? table->erase(it) : std::next(it);
        }
    }
}

}  // namespace Vorn
