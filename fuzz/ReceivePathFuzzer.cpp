#include "Platform/ComService/Impl/ComServiceImpl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <boost/make_shared.hpp>

#include "Platform/ComService/Impl/ComSession.h"

// The service's receive path, driven by an input that decides everything the application's side
// does: whether the service is initialised, which receivers are set, how many parsers there are
// and in which order, and for every delivery the session, the bytes, each parser's CanParse
// answer and what its Parse does (to the session's parse buffer, to `size`, how many messages and
// null entries it lists and what it returns). After every delivery the harness checks the
// switcher's choice, the one Parse call, where each message went, the result, and that every
// message is owned by exactly one party; at the end none is left alive.

namespace {

using Vorn::ComMsg;
using Vorn::ComService;
using Vorn::ComSession;
using Vorn::SerialBuffer;
using Vorn::uint64;

void Check(bool condition) {
    if (!condition) std::abort();
}

FuzzedDataProvider* script = nullptr;  // the current input; the parsers read their behaviour here

// Messages alive right now, so that ownership can be checked without trusting anyone.
std::set<const ComMsg*>& LiveMsgs() {
    static std::set<const ComMsg*> live;
    return live;
}

class FuzzMsg : public ComMsg {
public:
    FuzzMsg() { LiveMsgs().insert(this); }
    ~FuzzMsg() override { Check(LiveMsgs().erase(this) == 1); }
};

// A session of no transport: the receive path uses only its id and its parse buffer.
class FuzzSession : public ComSession {
public:
    FuzzSession() : ComSession(nullptr, nullptr) {}
    int DoConnect(const std::wstring&, const std::wstring&, Vorn::ComSessionOption*) override {
        return 1;
    }
    int Send(unsigned char*, uint64) override { return 1; }
    uint64 GetPendingSendBytes() override { return 0; }
    uint64 GetPendingSendCount() override { return 0; }
    int GetRemoteAddress(std::wstring&, std::wstring&) override { return 1003; }
    int GetLocalAddress(std::wstring&, std::wstring&) override { return 1003; }
    int Accept(Vorn::ComListener*) override { return 1; }
};

// What the application's side saw during one delivery.
struct Seen {
    struct Ask {
        int parser;
        uint64 sessionId;
        const unsigned char* data;
        uint64 size;
    };
    struct ParseCall {
        int parser;
        const ComService* service;
        uint64 sessionId;
        const unsigned char* data;
        uint64 size;
        const SerialBuffer* buffer;
        std::vector<FuzzMsg*> listed;  // what it appended, null entries included
        int result;
    };
    struct Delivery {
        bool toDispatcher;
        bool isMsg;
        ComService* service;
        uint64 sessionId;
        ComMsg* msg;
        const unsigned char* data;
        uint64 size;
    };
    std::vector<Ask> asks;
    std::vector<ParseCall> parses;
    std::vector<Delivery> deliveries;
    int disconnects = 0;
};

Seen seen;

uint64 Checksum(const unsigned char* data, uint64 size) {
    uint64 sum = 0;
    for (uint64 i = 0; i < size; ++i) sum = sum * 131 + data[i];
    return sum;
}

class FuzzParser : public Vorn::ComMsgParser {
public:
    explicit FuzzParser(int index) : index(index) {}

    int CanParse(const ComService&, const uint64& sessionId, unsigned char* data,
                 uint64& size) override {
        seen.asks.push_back({index, sessionId, data, size});
        Checksum(data, size);
        return script->ConsumeBool() ? 1 : 0;
    }

    int Parse(const ComService& service, const uint64& sessionId, unsigned char* data, uint64& size,
              SerialBuffer& buffer, std::list<ComMsg*>& msgs) override {
        Seen::ParseCall call{index, &service, sessionId, data, size, &buffer, {}, 0};
        Checksum(data, size);
        Keep(data, size, buffer);
        Checksum(buffer.GetBuffer(), buffer.GetSize());
        const int count = script->ConsumeIntegralInRange(0, 5);
        for (int i = 0; i < count; ++i) {
            FuzzMsg* msg = script->ConsumeBool() ? new FuzzMsg : nullptr;
            msgs.push_back(msg);
            call.listed.push_back(msg);
        }
        // The service does not look at `size` after the call.
        if (script->ConsumeBool()) size = script->ConsumeIntegral<uint64>();
        call.result = script->ConsumeIntegralInRange(-2, 2);
        seen.parses.push_back(call);
        return call.result;
    }

private:
    // What a parser does with an incomplete message: keeps all or part of the new bytes, drops
    // what it has consumed, or starts afresh.
    static void Keep(const unsigned char* data, uint64 size, SerialBuffer& buffer) {
        switch (script->ConsumeIntegralInRange(0, 4)) {
            case 1:
                Check(buffer.AddBuffer(data, size) != 0);
                break;
            case 2:
                Check(buffer.AddBuffer(data, size / 2) != 0);
                break;
            case 3:
                buffer.RemoveFront(script->ConsumeIntegralInRange<uint64>(0, 600));
                break;
            case 4:
                buffer.Clear();
                break;
            default:
                break;
        }
    }

    int index;
};

// Owns every message it is given; deletes them at the end.
class Receivers : public Vorn::ComServiceObserver, public Vorn::ComDispatcher {
public:
    ~Receivers() {
        for (ComMsg* msg : owned) delete msg;
    }

    int DispatchMsg(ComService* service, const uint64& sessionId, ComMsg* msg) override {
        return Take(true, service, sessionId, msg);
    }
    int DispatchData(ComService* service, const uint64& sessionId, unsigned char* data,
                     uint64 size) override {
        return Data(true, service, sessionId, data, size);
    }
    int OnMsgReceived(ComService* service, const uint64& sessionId, ComMsg* msg) override {
        return Take(false, service, sessionId, msg);
    }
    int OnDataReceived(ComService* service, const uint64& sessionId, unsigned char* data,
                       uint64 size) override {
        return Data(false, service, sessionId, data, size);
    }
    int OnSessionDisconnected(ComService*, const uint64&, int) override {
        ++seen.disconnects;
        return 0;
    }
    int OnListenStarted(ComService*, int, const std::wstring&) override { return Unexpected(); }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return Unexpected(); }
    int OnSessionAccepted(ComService*, int, const std::wstring&, const uint64&) override {
        return Unexpected();
    }
    int OnSessionConnected(ComService*, const uint64&) override { return Unexpected(); }
    int OnSessionSent(ComService*, const uint64&, unsigned char*, uint64, uint64) override {
        return Unexpected();
    }
    int OnMsgSending(ComService*, const uint64&, ComMsg*) override { return Unexpected(); }
    int OnReserved() override { return Unexpected(); }
    int OnSessionSendCanceled(ComService*, const uint64&, unsigned char*, uint64, uint64) override {
        return Unexpected();
    }

private:
    int Take(bool toDispatcher, ComService* service, const uint64& sessionId, ComMsg* msg) {
        Check(LiveMsgs().count(msg) == 1);
        Check(owned.insert(msg).second);
        seen.deliveries.push_back({toDispatcher, true, service, sessionId, msg, nullptr, 0});
        return 0;
    }
    int Data(bool toDispatcher, ComService* service, const uint64& sessionId, unsigned char* data,
             uint64 size) {
        Checksum(data, size);
        seen.deliveries.push_back({toDispatcher, false, service, sessionId, nullptr, data, size});
        return 0;
    }
    static int Unexpected() {
        std::abort();
        return 0;
    }

    std::set<ComMsg*> owned;
};

// The application's side and what the harness knows the switcher must remember.
struct Rig {
    Vorn::ComServiceImpl service;
    Receivers receivers;
    bool initialized = false;
    bool observer = false;
    bool dispatcher = false;
    std::vector<std::unique_ptr<FuzzParser>> parsers;
    std::vector<int> order;  // the parsers' indices in the order they were added
    std::vector<boost::shared_ptr<FuzzSession>> sessions;
    std::map<uint64, int> chosen;  // session id -> the parser index the switcher remembers
};

void Configure(Rig& rig, FuzzedDataProvider& input) {
    const int parserCount = input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < parserCount; ++i) rig.parsers.emplace_back(new FuzzParser(i));
    rig.initialized = input.ConsumeBool();
    if (rig.initialized) Check(rig.service.Initialize() == 0);
    // Parsers are added in an order of the input's choosing, the same one possibly twice.
    const int adds = parserCount == 0 ? 0 : input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < adds; ++i) {
        const int index = input.ConsumeIntegralInRange(0, parserCount - 1);
        rig.service.AddParser(rig.parsers[index].get());
        if (rig.initialized) rig.order.push_back(index);
    }
    rig.service.AddParser(nullptr);
    rig.observer = input.ConsumeBool();
    rig.dispatcher = input.ConsumeBool();
    if (rig.observer) rig.service.SetObserver(&rig.receivers);
    if (rig.dispatcher) rig.service.SetDispatcher(&rig.receivers);
    const int sessionCount = input.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < sessionCount; ++i)
        rig.sessions.push_back(boost::make_shared<FuzzSession>());
}

// The switcher asked the parsers in the order they were added, up to the first that accepted,
// or asked none for a session with a remembered choice. Returns the parser chosen, or -1.
int CheckChoice(Rig& rig, const FuzzSession& session, const unsigned char* data, uint64 size) {
    const uint64 id = session.GetSessionId();
    const auto remembered = rig.chosen.find(id);
    if (remembered != rig.chosen.end()) {
        Check(seen.asks.empty());
        return remembered->second;
    }
    Check(seen.asks.size() <= rig.order.size());
    for (size_t i = 0; i < seen.asks.size(); ++i) {
        const Seen::Ask& ask = seen.asks[i];
        Check(ask.parser == rig.order[i]);
        Check(ask.sessionId == id && ask.data == data && ask.size == size);
    }
    // Only the last one asked may have accepted; it accepted when a Parse followed.
    if (seen.parses.empty()) {
        Check(seen.asks.size() == rig.order.size());
        return -1;
    }
    Check(!seen.asks.empty());
    const int parser = seen.asks.back().parser;
    rig.chosen[id] = parser;
    return parser;
}

void CheckRawDelivery(const Rig& rig, const FuzzSession& session, const unsigned char* data,
                      uint64 size, int result) {
    Check(seen.parses.empty());
    if (!rig.observer && !rig.dispatcher) {
        Check(seen.deliveries.empty() && result == 105);
        return;
    }
    Check(seen.deliveries.size() == 1 && result == 0);
    const Seen::Delivery& delivery = seen.deliveries.front();
    Check(!delivery.isMsg && delivery.toDispatcher == rig.dispatcher);
    Check(delivery.service == &rig.service && delivery.sessionId == session.GetSessionId());
    Check(delivery.data == data && delivery.size == size);
}

void CheckParsedDelivery(Rig& rig, FuzzSession& session, int parser, const unsigned char* data,
                         uint64 size, int result) {
    Check(seen.parses.size() == 1);
    const Seen::ParseCall& call = seen.parses.front();
    Check(call.parser == parser && call.service == &rig.service);
    Check(call.sessionId == session.GetSessionId() && call.data == data && call.size == size);
    Check(call.buffer == &session.GetParseBuffer());
    if (call.result == 0) {
        // Nothing was handed over: what the parser listed is still its own.
        Check(seen.deliveries.empty() && result == 105);
        for (FuzzMsg* msg : call.listed) delete msg;
        return;
    }
    std::vector<FuzzMsg*> handed;
    for (FuzzMsg* msg : call.listed) {
        if (msg != nullptr) handed.push_back(msg);
    }
    if (!rig.observer && !rig.dispatcher) {
        // No one to take them: the service destroyed them.
        Check(seen.deliveries.empty() && result == 105);
        for (FuzzMsg* msg : handed) Check(LiveMsgs().count(msg) == 0);
        return;
    }
    Check(seen.deliveries.size() == handed.size());
    Check(result == (handed.empty() ? 105 : 0));
    for (size_t i = 0; i < handed.size(); ++i) {
        const Seen::Delivery& delivery = seen.deliveries[i];
        Check(delivery.isMsg && delivery.msg == handed[i]);
        Check(delivery.toDispatcher == rig.dispatcher);
        Check(delivery.service == &rig.service && delivery.sessionId == session.GetSessionId());
        Check(delivery.msg->GetService() == &rig.service);
        Check(delivery.msg->GetSessionId() == session.GetSessionId());
    }
}

void Deliver(Rig& rig, FuzzedDataProvider& input) {
    const boost::shared_ptr<FuzzSession> held =
        rig.sessions[input.ConsumeIntegralInRange<size_t>(0, rig.sessions.size() - 1)];
    FuzzSession& session = *held;
    const std::vector<unsigned char> bytes =
        input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange(1, 512));
    // An allocation of exactly the delivered size, as the address sanitizer should see it.
    std::unique_ptr<unsigned char[]> data(new unsigned char[bytes.size()]);
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    const uint64 size = bytes.size();

    seen = Seen();
    const int result = rig.service.OnSessionReceived(held, data.get(), size);
    const int parser = rig.initialized ? CheckChoice(rig, session, data.get(), size) : -1;
    if (!rig.initialized) Check(seen.asks.empty());
    if (parser < 0) {
        CheckRawDelivery(rig, session, data.get(), size, result);
    } else {
        CheckParsedDelivery(rig, session, parser, data.get(), size, result);
    }
}

void Disconnect(Rig& rig, FuzzedDataProvider& input) {
    const boost::shared_ptr<FuzzSession>& session =
        rig.sessions[input.ConsumeIntegralInRange<size_t>(0, rig.sessions.size() - 1)];
    seen = Seen();
    Check(rig.service.OnSessionDisconnected(session) == 0);
    Check(seen.disconnects == (rig.observer ? 1 : 0));
    rig.chosen.erase(session->GetSessionId());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    script = &input;
    {
        Rig rig;
        Configure(rig, input);
        seen = Seen();
        Check(rig.service.OnSessionReceived(boost::shared_ptr<ComSession>(), nullptr, 0) == 104);
        Check(seen.asks.empty() && seen.parses.empty() && seen.deliveries.empty());
        for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
            if (input.ConsumeIntegralInRange(0, 7) == 0) {
                Disconnect(rig, input);
            } else {
                Deliver(rig, input);
            }
        }
    }
    Check(LiveMsgs().empty());
    script = nullptr;
    return 0;
}
