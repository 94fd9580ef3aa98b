#include "Platform/ComService/Impl/ComSendCopies.h"

#include <cstring>

namespace Vorn {

ComSendCopies::~ComSendCopies() {
    for (auto& entry : owed) delete[] entry.first;
}

unsigned char* ComSendCopies::Make(const unsigned char* data, uint64 size) {
    unsigned char* copy = new unsigned char[size];
    std::memcpy(copy, data, size);
    CsLocker hold(lock);
    try {
        owed.emplace(copy, 1);
    } catch (...) {
        delete[] copy;
        throw;
    }
    live.store(owed.size());
    return copy;
}

void ComSendCopies::Owe(unsigned char* copy) {
    CsLocker hold(lock);
    ++owed.at(copy);
}

bool ComSendCopies::Settle(unsigned char* data) {
    if (live.load() == 0) return false;
    CsLocker hold(lock);
    const auto entry = owed.find(data);
    if (entry == owed.end()) return false;
    if (--entry->second == 0) {
        delete[] entry->first;
        owed.erase(entry);
        live.store(owed.size());
    }
    return true;
}

}  // namespace Vorn
