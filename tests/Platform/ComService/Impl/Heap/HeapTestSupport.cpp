#include "HeapTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "Bases/Process.h"
#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {
namespace HeapTest {

std::wstring UniqueName(const std::string& tag) {
    static std::atomic<int> counter(0);
    return mbs_to_tcs("heap-" + tag + "-" + std::to_string(getpid()) + "-" +
                      std::to_string(counter.fetch_add(1)));
}

int Recorder::OnListenStarted(ComListener*) {
    std::lock_guard<std::mutex> guard(lock);
    ++listenStarted;
    Changed();
    return 0;
}

int Recorder::OnListenStopped(ComListener*) {
    std::lock_guard<std::mutex> guard(lock);
    ++listenStopped;
    Changed();
    return 0;
}

int Recorder::OnSessionAccepted(ComListener*, boost::shared_ptr<ComSession> session) {
    session->SetObserver(this);
    if (onAccepted) onAccepted(session);
    std::lock_guard<std::mutex> guard(lock);
    accepted.push_back(session);
    logs[session->GetSessionId()];
    Changed();
    return 0;
}

int Recorder::OnSessionConnected(boost::shared_ptr<ComSession> session) {
    std::lock_guard<std::mutex> guard(lock);
    ++logs[session->GetSessionId()].connected;
    Changed();
    return 0;
}

int Recorder::OnSessionDisconnected(boost::shared_ptr<ComSession> session) {
    if (onDisconnected) onDisconnected(session);
    std::lock_guard<std::mutex> guard(lock);
    SessionLog& log = logs[session->GetSessionId()];
    ++log.disconnected;
    log.statusAtDisconnect = session->GetStatus();
    log.receivedAtDisconnect = log.received.size();
    Changed();
    return 0;
}

int Recorder::OnSessionReceived(boost::shared_ptr<ComSession> session, unsigned char* data,
                                uint64 size) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<unsigned char>& received = logs[session->GetSessionId()].received;
    received.insert(received.end(), data, data + size);
    Changed();
    return 0;
}

int Recorder::OnSessionSent(boost::shared_ptr<ComSession> session, unsigned char* data, uint64 size,
                            uint64 written) {
    if (onSent) onSent(session, data, size);
    std::lock_guard<std::mutex> guard(lock);
    logs[session->GetSessionId()].sent.push_back(Buffer{data, size, written});
    Changed();
    return 0;
}

int Recorder::OnSessionSendCanceled(boost::shared_ptr<ComSession> session, unsigned char* data,
                                    uint64 size, uint64 written) {
    std::lock_guard<std::mutex> guard(lock);
    logs[session->GetSessionId()].canceled.push_back(Buffer{data, size, written});
    Changed();
    return 0;
}

bool Recorder::WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, limit, condition);
}

void Recorder::Reserve(const boost::shared_ptr<ComSession>& session, uint64 size) {
    std::lock_guard<std::mutex> guard(lock);
    logs[session->GetSessionId()].received.reserve(size);
}

Recorder::SessionLog Recorder::Snapshot(const boost::shared_ptr<ComSession>& session) {
    std::lock_guard<std::mutex> guard(lock);
    return logs[session->GetSessionId()];
}

std::vector<boost::shared_ptr<ComSession>> Recorder::Accepted() {
    std::lock_guard<std::mutex> guard(lock);
    return accepted;
}

int Recorder::ListenStarted() {
    std::lock_guard<std::mutex> guard(lock);
    return listenStarted;
}

int Recorder::ListenStopped() {
    std::lock_guard<std::mutex> guard(lock);
    return listenStopped;
}

void Recorder::Changed() { changed.notify_all(); }

HeapFixture::HeapFixture() : io(new ComHeapIoService(2)), name(UniqueName("fixture")) {
    io->CreateListener(listener);
    listener->SetObserver(&recorder);
}

void HeapFixture::TearDown() {
    if (listener) listener->StopListen();
    std::vector<boost::shared_ptr<ComSession>> sessions = made;
    for (const auto& session : recorder.Accepted()) sessions.push_back(session);
    for (const auto& session : sessions) {
        const int status = session->GetStatus();
        if (status == ComSession::StatusCreated || status == ComSession::StatusClosed) continue;
        const bool ending = recorder.Snapshot(session).disconnected == 0;
        session->Close();
        if (ending) {
            EXPECT_TRUE(WaitEnded(session));
        }
    }
    io->Stop();
}

void HeapFixture::Listen() { ASSERT_EQ(0, listener->StartListen(name)); }

boost::shared_ptr<ComSession> HeapFixture::NewSession() {
    boost::shared_ptr<ComSession> session;
    io->CreateSession(session, nullptr);
    session->SetObserver(&recorder);
    made.push_back(session);
    return session;
}

boost::shared_ptr<ComSession> HeapFixture::Connect(ComSessionOption* option) {
    boost::shared_ptr<ComSession> session = NewSession();
    EXPECT_EQ(0, session->Connect(L"", name, option));
    return session;
}

HeapFixture::Pair HeapFixture::ConnectPair(ComSessionOption* option) {
    const size_t before = recorder.Accepted().size();
    Pair pair;
    pair.client = NewSession();
    EXPECT_TRUE(ConnectWhenFree(pair.client, option));
    EXPECT_TRUE(recorder.WaitFor([&] {
        return recorder.accepted.size() > before &&
               recorder.logs[recorder.accepted.back()->GetSessionId()].connected == 1 &&
               recorder.logs[pair.client->GetSessionId()].connected == 1;
    }));
    pair.server = recorder.Accepted().back();
    return pair;
}

bool HeapFixture::ConnectWhenFree(const boost::shared_ptr<ComSession>& session,
                                  ComSessionOption* option) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (session->Connect(L"", name, option) != 0) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool HeapFixture::WaitEnded(const boost::shared_ptr<ComSession>& session) {
    const uint64 id = session->GetSessionId();
    return recorder.WaitFor([&] { return recorder.logs[id].disconnected > 0; });
}

OrphanBlock::OrphanBlock(const std::wstring& name) {
    EXPECT_NE(0, objects.Create(name));
    With([](ComHeapRendezvousBlock& block) {
        block.WriteFresh(GetProcessId());
        block.accepting = 1;
    });
}

OrphanBlock::~OrphanBlock() { Close(); }

void OrphanBlock::With(const std::function<void(ComHeapRendezvousBlock&)>& action) {
    ASSERT_NE(0, objects.IsOpened());
    objects.GetMutex().Lock();
    action(*objects.GetBlock());
    objects.GetMutex().Unlock();
}

void OrphanBlock::Close() { objects.Close(); }

}  // namespace HeapTest
}  // namespace Vorn
