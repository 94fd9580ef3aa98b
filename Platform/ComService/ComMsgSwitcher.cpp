#include "Platform/ComService/ComMsgSwitcher.h"

#include <list>
#include <map>

#include "Bases/Cs.h"
#include "Platform/ComService/ComMsgParser.h"

namespace Vorn {

struct ComMsgSwitcher::State {
    Cs lock;
    std::list<ComMsgParser*> parsers;                // guarded by lock; not owned
    std::map<uint64, ComMsgParser*> sessionParsers;  // guarded by lock
};

ComMsgSwitcher::ComMsgSwitcher() : state(new State) {}
ComMsgSwitcher::ComMsgSwitcher(const ComMsgSwitcher& other) = default;
ComMsgSwitcher& ComMsgSwitcher::operator=(const ComMsgSwitcher& other) = default;
ComMsgSwitcher::~ComMsgSwitcher() = default;

void ComMsgSwitcher::AddParser(ComMsgParser* parser) {
    if (parser == nullptr) return;
    CsLocker locker(state->lock);
    state->parsers.push_back(parser);
}

uint64 ComMsgSwitcher::GetParserCount() {
    CsLocker locker(state->lock);
    return state->parsers.size();
}

void ComMsgSwitcher::RemoveAllParsers() {
    CsLocker locker(state->lock);
    state->parsers.clear();
    state->sessionParsers.clear();
}

void ComMsgSwitcher::SetSessionParser(const uint64& sessionId, ComMsgParser* parser) {
    CsLocker locker(state->lock);
    state->sessionParsers[sessionId] = parser;
}

ComMsgParser* ComMsgSwitcher::SwitchParser(const ComService& service, const uint64& sessionId,
                                           unsigned char* data, uint64 size) {
    std::list<ComMsgParser*> candidates;
    {
        CsLocker locker(state->lock);
        const auto chosen = state->sessionParsers.find(sessionId);
        if (chosen != state->sessionParsers.end()) return chosen->second;
        candidates = state->parsers;
    }
    // CanParse runs unlocked: it is application code and may call into the service, which may
    // in turn reach this switcher from another thread.
    for (ComMsgParser* parser : candidates) {
        if (parser->CanParse(service, sessionId, data, size) == 0) continue;
        CsLocker locker(state->lock);
        // A choice made meanwhile (SetSessionParser) wins over this one.
        return state->sessionParsers.emplace(sessionId, parser).first->second;
    }
    return nullptr;
}

void ComMsgSwitcher::SetDisconnectedSession(const uint64& sessionId) {
    CsLocker locker(state->lock);
    state->sessionParsers.erase(sessionId);
}

}  // namespace Vorn
