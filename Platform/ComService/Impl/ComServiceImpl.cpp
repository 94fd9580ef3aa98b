/*
 * Sets up and takes down the service: it creates transports by type number and removes them along
 * with their sessions. A removal claims the removing flag, closes sessions, stops listeners, stops
 * the transport, purges its sessions and only then destroys it. Initialize has to run before
 * AddParser, because it makes the switcher that takes the parsers.
 */
#include "Platform/ComService/Impl/ComServiceImpl.h"

#include "Bases/Handle.h"
#include "Platform/ComService/Impl/ComIoService.h"
#include "Platform/ComService/Impl/ComIoServiceFactory.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

namespace {

// Clears a claimed flag on every way out of the scope that claimed it.
class ClaimedFlag {
public:
    explicit ClaimedFlag(std::atomic<bool>& claimed) : flag(claimed) {}
    ClaimedFlag(const ClaimedFlag&) = delete;
    ClaimedFlag& operator=(const ClaimedFlag&) = delete;
    ~ClaimedFlag() { flag.store(false); }

private:
    std::atomic<bool>& flag;
};

}  // namespace

ComServiceImpl::ComServiceImpl() : observer(nullptr), dispatcher(nullptr), removing(false) {}

ComServiceImpl::~ComServiceImpl() { Uninitialize(); }

bool ComServiceImpl::IsValidType(int type) { return type >= 2 && type <= 8; }

int ComServiceImpl::Initialize() try {
    switcher = std::make_unique<ComMsgSwitcher>();
    return 0;
} catch (...) {
    return 102;
}

void ComServiceImpl::Uninitialize() {
    // A refused removal leaves the transports in place, and their threads may still read the
    // switcher, so it is kept.
    if (RemoveAllIoServices() != 0) return;
    switcher.reset();
}

bool ComServiceImpl::MayRemoveTransports(int type) const {
    // The flag is tested first: while RemoveAllIoServices runs, the transport table can hold
    // entries already reset to null, which IsOnTransportThread would dereference.
    return !removing.load() && !IsOnTransportThread(type);
}

bool ComServiceImpl::IsOnTransportThread(int type) const {
    for (const auto& entry : ioServices) {
        if ((type == kAllTypes || entry.first == type) && entry.second->IsOwnThread()) return true;
    }
    for (const auto& entry : listeners) {
        if ((type == kAllTypes || entry.first.first == type) && entry.second->IsOwnThread()) {
            return true;
        }
    }
    return false;
}

ComServiceObserver* ComServiceImpl::GetObserver() { return observer; }

void ComServiceImpl::SetObserver(ComServiceObserver* value) { observer = value; }

int ComServiceImpl::AddIoService(int type) try {
    if (!IsValidType(type)) return 104;
    std::unique_ptr<ComIoService> made(ComIoServiceFactory::Create(type));
    if (!made) return 102;
    // A second transport of the same type gets 115 and is destroyed on return; the one in the
    // table stays.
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
    // The exchange lets one caller through. A loser returns before its ClaimedFlag exists, so it
    // cannot clear the flag the winner holds.
    if (!MayRemoveTransports() || removing.exchange(true)) return 1;
    const ClaimedFlag claim(removing);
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
    if (!MayRemoveTransports(type) || removing.exchange(true)) return 1;
    const ClaimedFlag claim(removing);
    CloseSessionsByType(type);
    StopListenByType(type);
    // Without a transport of this type the result is 1, though the close and stop calls above have
    // already run.
    const auto found = ioServices.find(type);
    if (found == ioServices.end()) return 1;
    found->second->Stop();
    sessions.Purge(type);
    ioServices.erase(found);
    return 0;
}

void ComServiceImpl::AddParser(ComMsgParser* parser) {
    // Before Initialize, or after an Uninitialize that went through, the parser is silently
    // dropped.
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
