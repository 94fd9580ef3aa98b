/*
 * Keeps a table of listeners keyed by transport type and address, starts and stops them, and
 * passes their events to the application's observer. Adding a listener only creates and stores it;
 * a later start call walks the table and hands each listener the address from its key. The service
 * sets itself as observer of its listeners and of accepted sessions, so their reports arrive here.
 * An accepted session enters the connected table before the application hears of it.
 */
#include "Platform/ComService/Impl/ComServiceImpl.h"

#include "Platform/ComService/Impl/Asio/ComAsioListenAddress.h"
#include "Platform/ComService/Impl/ComApplicationCall.h"
#include "Platform/ComService/Impl/ComIoService.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

int ComServiceImpl::Start() { return StartListenAll(); }

int ComServiceImpl::Stop() { return StopListenAll(); }

// Checks run from cheap to costly, and nothing is stored until all have passed. The key is the
// pair, so adding type 4 with one address twice gives 115 the second time, while the same address
// under type 5 is a separate entry.
int ComServiceImpl::AddListener(int type, const std::wstring& address) try {
    if (!IsValidType(type)) return 104;
    // TCP, UDP and TLS read the text as a listen address; one they cannot read listens nowhere.
    if ((type == 4 || type == 5 || type == 8) && !ComAsioListenAddress::IsValid(address)) {
        return 104;
    }
    const ListenerTable::key_type key(type, address);
    if (listeners.count(key) != 0) return 115;
    const auto transport = ioServices.find(type);
    if (transport == ioServices.end()) return 1;
    boost::shared_ptr<ComListener> listener;
    transport->second->CreateListener(listener);
    // The result of CreateListener is not looked at; an empty pointer is what counts as failure.
    if (!listener) return 102;
    // Set before the entry goes in, so a listener found in the table already reports to this
    // service.
    listener->SetObserver(this);
    listeners.emplace(key, listener);
    return 0;
} catch (...) {
    return 102;
}

// The shared pointer returned keeps the listener alive even if its entry is removed meanwhile.
boost::shared_ptr<ComListener> ComServiceImpl::FindListener(int type,
                                                            const std::wstring& address) const {
    const auto found = listeners.find(ListenerTable::key_type(type, address));
    return found == listeners.end() ? boost::shared_ptr<ComListener>() : found->second;
}

int ComServiceImpl::RemoveListener(int type, const std::wstring& address) {
    if (!IsValidType(type)) return 104;
    const auto found = listeners.find(ListenerTable::key_type(type, address));
    // Removing an absent listener counts as success, so the call can be repeated.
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
    // If the second of three listeners fails, the first is already listening and the third was
    // never tried; StopListen is called on all three, and the caller still gets the second one's
    // result.
    if (result != 0) StopListenAll();
    return result;
}

int ComServiceImpl::StopListenByType(int type) {
    if (!IsValidType(type)) return 104;
    StopListeners(type, true);
    return 0;
}

int ComServiceImpl::StopListenAll() {
    // The entries stay in the table, so a later StartListenAll finds the same listeners and
    // addresses.
    StopListeners(kAllTypes, false);
    return 0;
}

// The first failure ends the walk; the later listeners are not tried.
int ComServiceImpl::StartListeners(int type) {
    for (auto& entry : listeners) {
        if (type != kAllTypes && entry.first.first != type) continue;
        if (!entry.second) continue;
        // Stays 1 when StartListen throws, so an exception ends the walk like a refusal.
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
        // The erased iterator is no longer valid, so the walk goes on from the one erase returns.
        it = remove ? listeners.erase(it) : std::next(it);
    }
}

// An observer that throws here is logged and the listener goes on as if it had returned.
int ComServiceImpl::OnListenStarted(ComListener* listener) {
    // Read once, so the null test and the call use the same pointer.
    ComServiceObserver* const listening = observer;
    if (listening == nullptr || listener == nullptr) return 0;
    CallApplication(L"Vorn::ComServiceImpl::OnListenStarted", 0, [&] {
        // The listener's getters run inside the guarded call too, so an exception from them is
        // handled like one from the observer.
        listening->OnListenStarted(this, listener->GetIoService()->GetType(),
                                   listener->GetAddress());
    });
    return 0;
}

int ComServiceImpl::OnListenStopped(ComListener* listener) {
    ComServiceObserver* const listening = observer;
    if (listening == nullptr || listener == nullptr) return 0;
    CallApplication(L"Vorn::ComServiceImpl::OnListenStopped", 0, [&] {
        listening->OnListenStopped(this, listener->GetIoService()->GetType(),
                                   listener->GetAddress());
    });
    return 0;
}

// An accepted session whose observer threw is closed, as one the observer turned away; so is one
// that could not be entered in the connected table.
int ComServiceImpl::OnSessionAccepted(ComListener* listener,
                                      boost::shared_ptr<ComSession> session) try {
    if (!session) return 104;
    session->SetObserver(this);
    const uint64 sessionId = session->GetSessionId();
    sessions.EnterConnected(session);
    ComServiceObserver* const listening = observer;
    // With no one to tell, the session stays open in the connected table and counts as accepted.
    if (listening == nullptr || listener == nullptr) return 0;
    if (CallApplication(L"Vorn::ComServiceImpl::OnSessionAccepted", sessionId, [&] {
            listening->OnSessionAccepted(this, listener->GetIoService()->GetType(),
                                         listener->GetAddress(), sessionId);
        })) {
        return 0;
    }
    ComSessionTable::CloseQuietly(session);
    return 1;
} catch (...) {
    // The handler of a function try block can still use the parameters, but not locals such as
    // sessionId.
    ComSessionTable::CloseQuietly(session);
    return 1;
}

}  // namespace Vorn
