/*
 * Runs a transport's three thread pools as one unit that is started and stopped together. Start
 * and Stop coordinate through the stopping flag, which changes under startStopLock but stays set
 * while the pools are joined without it.
 */
#include "Platform/ComService/Impl/ComPooledIoService.h"

#include <initializer_list>

namespace Vorn {

ComPooledIoService::ComPooledIoService(int type) : ComIoService(type), stopping(false) {}

ComPooledIoService::~ComPooledIoService() = default;

int ComPooledIoService::Start() {
    std::unique_lock<std::mutex> guard(startStopLock);
    if (stopping) {
        // The stopping Stop joins this very thread: waiting here would never end.
        if (IsOnPoolThread()) return 0;
        stopFinished.wait(guard, [this] { return !stopping; });
    }
    for (ThreadTaskPool* pool : {&receivePool, &sendPool, &monitorPool}) {
        // Pools that already run are left alone, so a repeated Start changes nothing.
        if (pool->IsThreadRunning() == 0) pool->StartThread(0);
    }
    return 0;
}

int ComPooledIoService::IsStarted() {
    return receivePool.IsThreadRunning() != 0 && sendPool.IsThreadRunning() != 0 &&
                   monitorPool.IsThreadRunning() != 0
               ? 1
               : 0;
}

void ComPooledIoService::Stop() {
    {
        std::unique_lock<std::mutex> guard(startStopLock);
        stopFinished.wait(guard, [this] { return !stopping; });
        // Claims the stop, then releases the lock before joining: a pool thread that calls Start
        // meanwhile must be able to see the flag and return, or the join would wait on it.
        stopping = true;
    }
    receivePool.StopThread(0xFFFFFFFF, 1);
    sendPool.StopThread(0xFFFFFFFF, 1);
    monitorPool.StopThread(0xFFFFFFFF, 1);
    {
        std::lock_guard<std::mutex> guard(startStopLock);
        stopping = false;
    }
    stopFinished.notify_all();
}

bool ComPooledIoService::IsOnPoolThread() const {
    return receivePool.IsCurrentThread() != 0 || sendPool.IsCurrentThread() != 0 ||
           monitorPool.IsCurrentThread() != 0;
}

}  // namespace Vorn
