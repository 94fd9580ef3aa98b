/*
 * Opens the three listener objects as all or nothing, and brackets each update of the block
 * between Begin and End. The mutex is held from a successful Begin until End, so a non-null result
 * must be followed by exactly one End. Changes are made to a copy and reach the block in End.
 */
#include "Platform/ComService/Impl/Shm/ComShmRendezvous.h"

#include <cstring>

#include "Platform/ComService/Impl/Shm/ComShmNames.h"

namespace Vorn {

int ComShmRendezvous::Create(const std::wstring& address) {
    block.Create(BlockSize, ComShmNames::ListenerBlock(address), 0, 1);
    mutex.Create(ComShmNames::ListenerMutex(address));
    event.Create(1, 0, ComShmNames::ListenerEvent(address));
    if (IsOpened() == 0) Close();
    return IsOpened();
}

int ComShmRendezvous::Open(const std::wstring& address) {
    block.Open(ComShmNames::ListenerBlock(address), 0);
    mutex.Open(ComShmNames::ListenerMutex(address));
    event.Open(ComShmNames::ListenerEvent(address));
    if (IsOpened() == 0) Close();
    return IsOpened();
}

int ComShmRendezvous::IsOpened() const {
    return block.IsOpened() != 0 && mutex.IsOpened() != 0 && event.IsOpened() != 0 ? 1 : 0;
}

void ComShmRendezvous::Close() {
    block.Close();
    mutex.Close();
    event.Close();
}

// Maps before locking, so a failed map leaves no mutex to release; `ms` limits the wait for the
// mutex alone.
void* ComShmRendezvous::Begin(unsigned int ms, Fields& fields) {
    // A block of another kind under the same name (a smaller one) is not ours to read.
    if (block.IsOpened() == 0 || block.GetSize() < sizeof(Fields)) return nullptr;
    void* mapped = block.Map();
    if (mapped == nullptr) return nullptr;
    if (mutex.Lock(ms) == 0) {
        block.Unmap(mapped);
        return nullptr;
    }
    std::memcpy(&fields, mapped, sizeof(Fields));
    return mapped;
}

void ComShmRendezvous::End(void* mapped, const Fields& fields) {
    // Writes back all 36 bytes, untouched fields included; done after the unlock, it could
    // overwrite another process's newer values with old ones.
    std::memcpy(mapped, &fields, sizeof(Fields));
    mutex.Unlock();
    block.Unmap(mapped);
}

}  // namespace Vorn
