#include "Platform/ComService/Impl/ComServiceImpl.h"

#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

// The copy is owed one settlement from its making: the session's report settles it once the
// session has taken it, this function when the session refuses it.
int ComServiceImpl::SendCopy(const uint64& sessionId, const unsigned char* data, uint64 size) try {
    if (data == nullptr || size == 0) return 104;
    const boost::shared_ptr<ComSession> session = sessions.FindConnected(sessionId);
    if (!session) return 1;
    unsigned char* const copy = copies.Make(data, size);
    const int result = SendTo(session, copy, size);
    if (result != 0) copies.Settle(copy);
    return result;
} catch (...) {
    return 1;
}

int ComServiceImpl::BroadcastCopyByType(int type, const unsigned char* data, uint64 size) {
    if (!IsValidType(type) || data == nullptr || size == 0) return 104;
    return BroadcastCopyTo(type, data, size);
}

int ComServiceImpl::BroadcastCopy(const unsigned char* data, uint64 size) {
    if (data == nullptr || size == 0) return 104;
    return BroadcastCopyTo(kAllTypes, data, size);
}

// The settlement owed from the making is the walk's own: it keeps the copy while destinations
// that took it report it back during the walk, and is settled once the walk is over. Each
// destination is owed one before it sees the copy, and settles it itself by refusing.
int ComServiceImpl::BroadcastCopyTo(int type, const unsigned char* data, uint64 size) try {
    unsigned char* const copy = copies.Make(data, size);
    try {
        sessions.ForEach(ComSessionTable::kConnected, type,
                         [&](const boost::shared_ptr<ComSession>& session) {
                             copies.Owe(copy);
                             if (SendTo(session, copy, size) != 0) copies.Settle(copy);
                         });
    } catch (...) {
        copies.Settle(copy);
        throw;
    }
    copies.Settle(copy);
    return 0;
} catch (...) {
    return 1;
}

bool ComServiceImpl::SettleCopy(unsigned char* data) { return copies.Settle(data); }

}  // namespace Vorn
