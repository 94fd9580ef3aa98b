#include "Platform/ComService/Impl/Heap/ComHeapRendezvous.h"

#include "Platform/ComService/Impl/Heap/ComHeapRendezvousBlock.h"

namespace Vorn {

std::wstring ComHeapRendezvous::BlockName(const std::wstring& address) {
    return L"Vorn ComService Shm Listener - " + address;
}

std::wstring ComHeapRendezvous::MutexName(const std::wstring& address) {
    return BlockName(address) + L" Mutex";
}

std::wstring ComHeapRendezvous::EventName(const std::wstring& address) {
    return BlockName(address) + L" Event";
}

int ComHeapRendezvous::Create(const std::wstring& address) {
    if (IsUsableAddress(address)) {
        shm.Create(ComHeapRendezvousBlock::Size, BlockName(address), 0, 1);
        mutex.Create(MutexName(address));
        event.Create(1, 0, EventName(address));
    }
    if (IsOpened() == 0) Close();
    return IsOpened();
}

int ComHeapRendezvous::Open(const std::wstring& address) {
    if (IsUsableAddress(address)) {
        shm.Open(BlockName(address), 0);
        mutex.Open(MutexName(address));
        event.Open(EventName(address));
    }
    if (IsOpened() == 0) Close();
    return IsOpened();
}

int ComHeapRendezvous::IsOpened() const {
    return shm.IsOpened() != 0 && mutex.IsOpened() != 0 && event.IsOpened() != 0 ? 1 : 0;
}

void ComHeapRendezvous::Close() {
    shm.Close();
    mutex.Close();
    event.Close();
}

ComHeapRendezvousBlock* ComHeapRendezvous::Map() {
    if (shm.GetSize() < ComHeapRendezvousBlock::Size) return nullptr;
    return static_cast<ComHeapRendezvousBlock*>(shm.Map());
}

void ComHeapRendezvous::Unmap(ComHeapRendezvousBlock* block) {
    if (block != nullptr) shm.Unmap(block);
}

}  // namespace Vorn
