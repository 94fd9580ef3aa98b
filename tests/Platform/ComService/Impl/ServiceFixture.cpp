/*
 * Turns what the service reports into text lines a test can compare, and runs that service over
 * scripted transports. SetUp replaces the makers for types 2 to 7, creates the service and
 * attaches the observer; a transport made later is remembered by type, so the session helpers can
 * play the remote side of a connection. The observer's lines and messages share one mutex, so a
 * test may read them while callbacks arrive on another thread.
 */
#include "Platform/ComService/Impl/ServiceFixture.h"

#include "Platform/ComService/Impl/ComIoServiceFactory.h"

namespace VornTest {

std::string Line(const std::string& event, uint64 a) { return event + " " + std::to_string(a); }

std::string Line(const std::string& event, uint64 a, uint64 b) {
    return Line(event, a) + " " + std::to_string(b);
}

std::string Line(const std::string& event, uint64 a, uint64 b, uint64 c) {
    return Line(event, a, b) + " " + std::to_string(c);
}

RecordingObserver::~RecordingObserver() {
    for (Vorn::ComMsg* msg : msgs_) delete msg;
}

std::vector<std::string> RecordingObserver::Lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

// Drops the lines only: messages stay owned here, so pointers already handed out by Msgs() remain
// valid until the observer is destroyed.
void RecordingObserver::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
}

std::vector<Vorn::ComMsg*> RecordingObserver::Msgs() const {
    std::lock_guard<std::mutex> guard(lock_);
    return msgs_;
}

// The hook runs before the mutex is taken, so it may call Lines() or Clear() without deadlocking
// on the non-recursive lock. A hook that throws leaves its line unrecorded, and one that calls
// Clear() does not remove the line it was called for.
void RecordingObserver::Add(const std::string& line) {
    if (onLine) onLine(line);
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(line);
}

int RecordingObserver::OnListenStarted(Vorn::ComService*, int type, const std::wstring& address) {
    Add("listening " + std::to_string(type) + " " + Narrow(address));
    return 0;
}

int RecordingObserver::OnListenStopped(Vorn::ComService*, int type, const std::wstring& address) {
    Add("stopped " + std::to_string(type) + " " + Narrow(address));
    return 0;
}

int RecordingObserver::OnSessionAccepted(Vorn::ComService*, int type,
                                         const std::wstring& listenAddress,
                                         const uint64& sessionId) {
    Add("accepted " + std::to_string(type) + " " + Narrow(listenAddress) + " " +
        std::to_string(sessionId));
    return 0;
}

int RecordingObserver::OnSessionConnected(Vorn::ComService*, const uint64& sessionId) {
    Add(Line("connected", sessionId));
    return 0;
}

int RecordingObserver::OnSessionDisconnected(Vorn::ComService*, const uint64& sessionId,
                                             int status) {
    Add(Line("disconnected", sessionId, status));
    return 0;
}

int RecordingObserver::OnSessionSent(Vorn::ComService*, const uint64& sessionId,
                                     unsigned char* data, uint64 size, uint64 written) {
    Add(Line("sent", sessionId, size, written));
    // Set freeBuffers only where the buffers came from new[]; a test that sends an array of its
    // own must leave it false.
    if (freeBuffers) delete[] data;
    return 0;
}

int RecordingObserver::OnMsgReceived(Vorn::ComService*, const uint64& sessionId,
                                     Vorn::ComMsg* msg) {
    {
        // Kept before onLine runs, so that a hook that throws does not lose it.
        std::lock_guard<std::mutex> guard(lock_);
        msgs_.push_back(msg);
    }
    Add(Line("msg", sessionId));
    return 0;
}

int RecordingObserver::OnDataReceived(Vorn::ComService*, const uint64& sessionId,
                                      unsigned char* data, uint64 size) {
    // The range constructor keeps embedded zero bytes; with size 0 the line still ends in a space,
    // as in "data 7 ".
    Add(Line("data", sessionId) + " " + std::string(data, data + size));
    return 0;
}

int RecordingObserver::OnMsgSending(Vorn::ComService*, const uint64& sessionId, Vorn::ComMsg*) {
    Add(Line("sending", sessionId));
    return 0;
}

int RecordingObserver::OnReserved() { return 0; }

int RecordingObserver::OnSessionSendCanceled(Vorn::ComService*, const uint64& sessionId,
                                             unsigned char* data, uint64 size, uint64 written) {
    Add(Line("canceled", sessionId, size, written));
    if (freeBuffers) delete[] data;
    return 0;
}

ServiceFixture::ServiceFixture()
    : schemes{{2, L"heap://"},    {3, L"shm://"},      {4, L"net.tcp://"},
              {5, L"net.udp://"}, {6, L"net.http://"}, {7, L"serial://"}} {}

void ServiceFixture::SetUp() {
    for (int type = 2; type <= 7; ++type) {
        // The maker captures this fixture and reads schemes only when it runs. Making a type a
        // second time replaces the pointer remembered for it.
        Vorn::ComIoServiceFactory::SetMakerForTests(type, [this](int made) {
            auto* transport = new ScriptedIoService(made, schemes[made], &log);
            transports_[made] = transport;
            return transport;
        });
    }
    ASSERT_EQ(0, Vorn::CreateComService(service));
    service->SetObserver(&observer);
}

void ServiceFixture::TearDown() {
    // Destroyed while observer and log are still alive, so events reported during the shutdown
    // have somewhere to go. The makers are cleared afterwards because they would otherwise keep a
    // pointer to a fixture that is gone.
    Vorn::DestroyComService(service);
    for (int type = 2; type <= 7; ++type) Vorn::ComIoServiceFactory::SetMakerForTests(type, {});
}

ScriptedIoService& ServiceFixture::Transport(int type) { return *transports_.at(type); }

// A failed ASSERT returns from this helper only; the calling test goes on unless it checks for the
// failure itself.
void ServiceFixture::Add(int type) { ASSERT_EQ(0, service->AddIoService(type)); }

boost::shared_ptr<ScriptedSession> ServiceFixture::ConnectedSession(int type) {
    uint64 id = 0;
    EXPECT_EQ(0, service->Connect(type, L"host", L"port", &id, nullptr));
    // The id from Connect finds the scripted end of the same session. If there is none, the caller
    // gets a null pointer.
    boost::shared_ptr<ScriptedSession> session = Transport(type).Session(id);
    if (session) session->ReportConnected();
    return session;
}

boost::shared_ptr<ScriptedSession> ServiceFixture::AcceptedSession(int type,
                                                                   const std::wstring& address) {
    EXPECT_EQ(0, service->AddListener(type, address));
    EXPECT_EQ(0, service->StartListenByType(type));
    // Relies on the listener just added being the last in the transport's list, also when the test
    // has added others of this type before.
    return Transport(type).Listeners().back()->AcceptPeer();
}

}  // namespace VornTest
