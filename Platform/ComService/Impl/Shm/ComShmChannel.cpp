#include "Platform/ComService/Impl/Shm/ComShmChannel.h"

namespace Vorn {

ComShmChannel::ComShmChannel() : mapped(nullptr), mappedSize(0) {}

ComShmChannel::~ComShmChannel() { Close(); }

int ComShmChannel::Create(const std::wstring& address, ComShmNames::Role role, uint64 capacity) {
    block.Create(capacity, ComShmNames::ChannelBlock(address, role), 0, 1);
    lock.Create(ComShmNames::ChannelMutex(address, role));
    dataEvent.Create(1, 0, ComShmNames::ChannelEvent(address, role));
    int made = IsOpened() != 0 && Map() != 0 ? 1 : 0;
    if (made != 0 && lock.Lock(LockLimitMs) != 0) {
        made = IsUnwritten() ? GetRing().Format() : 0;
        lock.Unlock();
    } else {
        made = 0;
    }
    Unmap();
    if (made == 0) Close();
    return made;
}

// A block made anew reads as zeros; a session's ring has its header written.
bool ComShmChannel::IsUnwritten() const {
    for (uint64 at = 0; at < ComChannelRing::HeaderSize && at < mappedSize; ++at) {
        if (mapped[at] != 0) return false;
    }
    return true;
}

int ComShmChannel::Open(const std::wstring& address, ComShmNames::Role role) {
    block.Open(ComShmNames::ChannelBlock(address, role), 0);
    lock.Open(ComShmNames::ChannelMutex(address, role));
    dataEvent.Open(ComShmNames::ChannelEvent(address, role));
    if (IsOpened() == 0) Close();
    return IsOpened();
}

int ComShmChannel::Exists(const std::wstring& address, ComShmNames::Role role) {
    Shm probe;
    const int found = probe.Open(ComShmNames::ChannelBlock(address, role), 0);
    probe.Close();
    return found != 0 ? 1 : 0;
}

int ComShmChannel::IsOpened() const {
    return block.IsOpened() != 0 && lock.IsOpened() != 0 && dataEvent.IsOpened() != 0 ? 1 : 0;
}

void ComShmChannel::Close() {
    Unmap();
    block.Close();
    lock.Close();
    dataEvent.Close();
}

int ComShmChannel::Map() {
    if (mapped != nullptr) return 1;
    if (block.IsOpened() == 0) return 0;
    mapped = static_cast<unsigned char*>(block.Map());
    mappedSize = mapped != nullptr ? block.GetSize() : 0;
    return IsMapped();
}

void ComShmChannel::Unmap() {
    if (mapped == nullptr) return;
    block.Unmap(mapped);
    mapped = nullptr;
    mappedSize = 0;
}

}  // namespace Vorn
