/*
 * Builds the two test doubles behind the heap transport tests. The fixture wires one listener and
 * the sessions it makes to a shared recorder, and its waits are predicates over the events
 * recorded there. A test calls Listen before it connects; TearDown then ends both sides' sessions
 * before it stops the io service. OrphanBlock instead fills a rendezvous block by hand, with no
 * listener behind it.
 */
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

HeapFixture::HeapFixture() : io(new ComHeapIoService(2)), name(UniqueName("heap-fixture")) {
    io->CreateListener(listener);
    listener->SetObserver(&recorder);
}

void HeapFixture::TearDown() {
    if (listener) listener->StopListen();
    // Client sessions come from `made`, the accepted partners from the recorder, so both ends get
    // closed.
    std::vector<boost::shared_ptr<ComSession>> sessions = made;
    for (const auto& session : recorder.Accepted()) sessions.push_back(session);
    for (const auto& session : sessions) {
        const int status = session->GetStatus();
        if (status == ComSession::StatusCreated || status == ComSession::StatusClosed) continue;
        // A session whose end is already recorded is still closed, but not waited for.
        const bool ending = recorder.Snapshot(session->GetSessionId()).disconnected == 0;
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
    // Set before the session is handed out, so the recorder is in place before any Connect.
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
    // With one earlier pair this is 1, so the wait below needs a second accepted session;
    // otherwise back() could still be the former partner.
    const size_t before = recorder.Accepted().size();
    Pair pair;
    pair.client = NewSession();
    EXPECT_TRUE(ConnectWhenFree(pair.client, option));
    EXPECT_TRUE(recorder.Await([&] {
        return recorder.Accepted().size() > before &&
               recorder.Count(Event::Connected, recorder.Accepted().back()->GetSessionId()) == 1 &&
               recorder.Count(Event::Connected, pair.client->GetSessionId()) == 1;
    }));
    pair.server = recorder.Accepted().back();
    return pair;
}

bool HeapFixture::ConnectWhenFree(const boost::shared_ptr<ComSession>& session,
                                  ComSessionOption* option) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Any nonzero result counts as "not free yet", so a lasting error shows only after the 20
    // seconds.
    while (session->Connect(L"", name, option) != 0) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool HeapFixture::WaitEnded(const boost::shared_ptr<ComSession>& session) {
    const uint64 id = session->GetSessionId();
    return recorder.Await([&] { return recorder.Count(Event::Disconnected, id) > 0; });
}

OrphanBlock::OrphanBlock(const std::wstring& name) {
    EXPECT_NE(0, objects.Create(name));
    With([](ComHeapRendezvousBlock& block) {
        block.WriteFresh(GetProcessId());
        // Set after WriteFresh, so this value stands whatever the fresh block held.
        block.accepting = 1;
    });
}

OrphanBlock::~OrphanBlock() { Close(); }

void OrphanBlock::With(const std::function<void(ComHeapRendezvousBlock&)>& action) {
    // A failed assert returns here, and `action` does not run.
    ASSERT_NE(0, objects.IsOpened());
    objects.GetMutex().Lock();
    action(*objects.GetBlock());
    objects.GetMutex().Unlock();
}

void OrphanBlock::Close() { objects.Close(); }

}  // namespace HeapTest
}  // namespace Vorn
