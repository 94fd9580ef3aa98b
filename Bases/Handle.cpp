#include "Bases/Handle.h"

#include <mutex>
#include <unordered_set>

namespace Vorn {

namespace {

// Live ids and the counter that proposes the next one; guarded by lock.
struct HandleTable {
    std::mutex lock;
    std::unordered_set<uint64> live;
    uint64 next = 1;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable();  // never destroyed: sessions may outlive exit
    return *table;
}

}  // namespace

uint64 CreateHandle() {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (;;) {
        const uint64 id = table.next++;
        if (id != 0 && table.live.insert(id).second) return id;
    }
}

void DestroyHandle(uint64& handle) {
    if (handle == 0) return;
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    table.live.erase(handle);
}

uint64 GetLiveHandleCount() {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.live.size();
}

}  // namespace Vorn
