#include "Platform/ComService/Impl/ComServiceImpl.h"

#include "Platform/ComService/Impl/ComAsioListenAddress.h"
#include "Platform/ComService/Impl/ComIoService.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

int ComServiceImpl::Start() { return StartListenAll(); }

int ComServiceImpl::Stop() { return StopListenAll(); }

int ComServiceImpl::AddListener(int type, const std::wstring& address) try {
    if (!IsValidType(type)) return 104;
    // TCP and UDP read the text as a listen address; one they cannot read listens nowhere.
    if ((type == 4 || type == 5) && !ComAsioListenAddress::IsValid(address)) return 104;
    const ListenerTable::key_type key(type, address);
    if (listeners.count(key) != 0) return 115;
    const auto transport = ioServices.find(type);
    if (transport == ioServices.end()) return 1;
    boost::shared_ptr<ComListener> listener;
    transport->second->CreateListener(listener);
    if (!listener) return 102;
    listener->SetObserver(this);
    listeners.emplace(key, listener);
    return 0;
} catch (...) {
    return 102;
}

int ComServiceImpl::RemoveListener(int type, const std::wstring& address) {
    if (!IsValidType(type)) return 104;
    const auto found = listeners.find(ListenerTable::key_type(type, address));
    if (found == listeners.end()) return 0;
    if (found->second) found->second->StopListen();
    listeners.erase(found);
    return 0;
}

int ComServiceImpl::RemoveAllListeners() {
    StopListeners(kAllTypes, true);
    return 0;
}

int ComServiceImpl::RemoveListenersByType(int type) {
    if (!IsValidType(type)) return 104;
    StopListeners(type, true);
    return 0;
}

int ComServiceImpl::StartListenByType(int type) {
    if (!IsValidType(type)) return 104;
    const int result = StartListeners(type);
    if (result != 0) StopListenByType(type);
    return result;
}

int ComServiceImpl::StartListenAll() {
    const int result = StartListeners(kAllTypes);
    if (result != 0) StopListenAll();
    return result;
}

int ComServiceImpl::StopListenByType(int type) {
    if (!IsValidType(type)) return 104;
    StopListeners(type, true);
    return 0;
}

int ComServiceImpl::StopListenAll() {
    StopListeners(kAllTypes, false);
    return 0;
}

// The first failure ends the walk; the later listeners are not tried.
int ComServiceImpl::StartListeners(int type) {
    for (auto& entry : listeners) {
        if (type != kAllTypes && entry.first.first != type) continue;
        if (!entry.second) continue;
        int result = 1;
        try {
            result = entry.second->StartListen(entry.first.second);
        } catch (...) {
        }
        if (result != 0) return result;
    }
    return 0;
}

// StopListen results are not looked at. With `remove` the entries of the type leave the table.
void ComServiceImpl::StopListeners(int type, bool remove) {
    for (auto it = listeners.begin(); it != listeners.end();) {
        if (type != kAllTypes && it->first.first != type) {
            ++it;
            continue;
        }
        if (it->second) {
            try {
                it->second->StopListen();
            } catch (...) {
            }
        }
        it = remove ? listeners.erase(it) : std::next(it);
    }
}

int ComServiceImpl::OnListenStarted(ComListener* listener) {
    if (observer != nullptr && listener != nullptr) {
        observer->OnListenStarted(this, listener->GetIoService()->GetType(),
                                  listener->GetAddress());
    }
    return 0;
}

int ComServiceImpl::OnListenStopped(ComListener* listener) {
    if (observer != nullptr && listener != nullptr) {
        observer->OnListenStopped(this, listener->GetIoService()->GetType(),
                                  listener->GetAddress());
    }
    return 0;
}

int ComServiceImpl::OnSessionAccepted(ComListener* listener,
                                      boost::shared_ptr<ComSession> session) {
    if (!session) return 104;
    session->SetObserver(this);
    {
        CsLocker locker(sessionLock);
        connectedSessions.emplace(session->GetSessionId(), session);
    }
    if (observer != nullptr && listener != nullptr) {
        observer->OnSessionAccepted(this, listener->GetIoService()->GetType(),
                                    listener->GetAddress(), session->GetSessionId());
    }
    return 0;
}

}  // namespace Vorn

