#include "Platform/ComService/Impl/Shm/ComShmChannel.h"

namespace Vorn {

// Holds a channel's lock for a pass over its ring, which may let it go for its copy and take it
// back; every take waits at most LockLimitMs.
//
// The data event is set once the lock is let go, so that the reader it wakes finds the lock free.
// It is tested under the lock, in Published: the reader resets it only there, after taking every
// byte, so an event still set needs no Set.
class ComShmChannel::Pass : public ComChannelRing::PassLock {
public:
    Pass(ComShmChannel& target, unsigned int ms)
        : channel(target), held(target.lock.Lock(ms) != 0), wake(false) {}
    ~Pass() {
        if (held) Release();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    bool IsHeld() const { return held; }

    void Release() override {
        channel.lock.Unlock();
        held = false;
        if (wake) channel.Wake();
        wake = false;
    }
    bool Retake() override {
        held = channel.lock.Lock(LockLimitMs) != 0;
        return held;
    }
    void Published() override {
        if (channel.dataEvent.Wait(0) == 0) wake = true;
    }

private:
    ComShmChannel& channel;
    bool held;
    bool wake;  // bytes were published into a ring whose event was not set
};

ComShmChannel::ComShmChannel()
    : mapped(nullptr), mappedSize(0), readerDoorbell(nullptr), writerDoorbell(nullptr) {}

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

int ComShmChannel::IsWritten() {
    if (Map() == 0) return 0;
    Pass pass(*this, 0);
    return pass.IsHeld() && !IsUnwritten() ? 1 : 0;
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
    readerDoorbell = nullptr;
    writerDoorbell.store(nullptr);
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

bool ComShmChannel::PrepareRead() { return Map() != 0; }

int ComShmChannel::WaitData(unsigned int ms) { return dataEvent.Wait(ms); }

bool ComShmChannel::WakesReader() const { return false; }

bool ComShmChannel::SleepUntilData(ComChannelReader& /*reader*/) { return false; }

bool ComShmChannel::Read(SerialBuffer& buffer, ComChannelRing::Run& inPlace,
                         ComChannelRing::ReadResult& result) {
    inPlace = ComChannelRing::Run{nullptr, 0, false};
    Pass pass(*this, LockLimitMs);
    if (!pass.IsHeld()) {
        // The writer holds its lock past the limit: it counts as gone.
        result = ComChannelRing::ReadBroken;
        return true;
    }
    result = GetRing().Read(buffer, &pass);
    if (result == ComChannelRing::ReadEmptied) dataEvent.Reset();
    return true;
}

ComChannelRing::ReadResult ComShmChannel::Consume(uint64 /*n*/) {
    return ComChannelRing::ReadBroken;
}

void ComShmChannel::EndReading() { Unmap(); }

bool ComShmChannel::PrepareWrite() { return Map() != 0; }

ComChannelRing::WriteResult ComShmChannel::Write(ComSendQueue& records, ComCopyChooser& chooser,
                                                 bool wait) {
    Pass pass(*this, wait ? LockLimitMs : 0);
    if (!pass.IsHeld()) return wait ? ComChannelRing::WriteBroken : ComChannelRing::WriteNone;
    return GetRing().Write(records, &pass, &chooser);
}

bool ComShmChannel::SeemsToHaveRoom() { return GetRing().SeemsToHaveRoom(); }

// A writer that does not sleep asks for no wake-up: the reader, possibly in another process,
// answers a request with a wake of the word, a system call in every read pass while the writer
// spins, and it has nothing else of this writer's to signal.
void ComShmChannel::WaitForRoom(unsigned int ms) {
    if (ms != 0) GetRing().WaitForRoom(ms);
}

void ComShmChannel::EndWriting() {
    if (Map() != 0) {
        Pass pass(*this, LockLimitMs);
        if (pass.IsHeld()) GetRing().MarkClosed();
        Wake();
    }
    Unmap();
}

void ComShmChannel::Wake() {
    dataEvent.Set();
    if (Event* doorbell = writerDoorbell.load()) doorbell->Set();
}

void ComShmChannel::Unmap() {
    if (mapped == nullptr) return;
    block.Unmap(mapped);
    mapped = nullptr;
    mappedSize = 0;
}

}  // namespace Vorn
