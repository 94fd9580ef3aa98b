#include "Platform/ComService/Impl/Local/ComPooledIoService.h"

#include <chrono>
#include <initializer_list>
#include <vector>

#include "Platform/ComService/Impl/Local/ComLocalSession.h"

namespace Vorn {

ComPooledIoService::ComPooledIoService(int serviceType)
    : ComIoService(serviceType), stopping(false) {}

ComPooledIoService::~ComPooledIoService() = default;

int ComPooledIoService::Start() {
    std::unique_lock<std::mutex> guard(startStopLock);
    if (stopping) {
        // The stopping Stop joins this very thread: waiting here would never end.
        if (IsOwnThread()) return 0;
        stopFinished.wait(guard, [this] { return !stopping; });
    }
    for (ThreadTaskPool* pool : {&receivePool, &sendPool, &monitorPool}) {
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
        stopping = true;
    }
    EndRunningSessions();
    receivePool.StopThread(0xFFFFFFFF, 1);
    sendPool.StopThread(0xFFFFFFFF, 1);
    monitorPool.StopThread(0xFFFFFFFF, 1);
    for (ComPoolPace* pace : {&receivePace, &sendPace, &monitorPace}) pace->Reset();
    {
        // Whatever still runs lost its chains with the pools' queues.
        std::lock_guard<std::mutex> guard(runningLock);
        running.clear();
    }
    {
        std::lock_guard<std::mutex> guard(startStopLock);
        stopping = false;
    }
    stopFinished.notify_all();
}

void ComPooledIoService::Enlist(const boost::shared_ptr<ComLocalSession>& session) {
    std::lock_guard<std::mutex> guard(runningLock);
    running[session.get()] = session;
}

void ComPooledIoService::Discharge(ComLocalSession* session) {
    {
        std::lock_guard<std::mutex> guard(runningLock);
        if (running.erase(session) == 0) return;
    }
    runningEnded.notify_all();
}

// Sessions may still open while this runs (a callback that reconnects): each turn ends whatever
// runs then. A session already gone (its chains were dropped at an earlier stop) is forgotten.
// The references are dropped outside the lock: a last one may destroy its session.
void ComPooledIoService::EndRunningSessions() {
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(StopDrainMs);
    std::unique_lock<std::mutex> guard(runningLock);
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        std::vector<boost::shared_ptr<ComLocalSession>> sessions;
        for (auto it = running.begin(); it != running.end();) {
            if (boost::shared_ptr<ComLocalSession> session = it->second.lock()) {
                sessions.push_back(session);
                ++it;
            } else {
                it = running.erase(it);
            }
        }
        guard.unlock();
        for (const boost::shared_ptr<ComLocalSession>& session : sessions) session->EndForStop();
        sessions.clear();
        guard.lock();
        runningEnded.wait_for(guard, std::chrono::milliseconds(10),
                              [this] { return running.empty(); });
    }
}

bool ComPooledIoService::IsOwnThread() const {
    return receivePool.IsCurrentThread() != 0 || sendPool.IsCurrentThread() != 0 ||
           monitorPool.IsCurrentThread() != 0;
}

}  // namespace Vorn
