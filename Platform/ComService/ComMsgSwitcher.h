#pragma once

#include <memory>

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

class ComMsgParser;
class ComService;

// Picks the parser of each session: the first registered parser that takes the session's bytes,
// remembered per session id until the session disconnects. The parsers are not owned.
//
// Threads: SwitchParser and SetDisconnectedSession run on every transport's threads at once, the
// other operations on application threads; a lock of the switcher guards the parser list and the
// session map. No lock is held while a parser's CanParse runs.
//
// Copies share the parser list, the session map and their lock with their source (shared
// ownership): a parser added through one is offered by all, and the containers are freed once,
// with the last of them.
class VORN_COMSERVICE_API ComMsgSwitcher {
public:
    ComMsgSwitcher();
    ComMsgSwitcher(const ComMsgSwitcher& other);
    ComMsgSwitcher& operator=(const ComMsgSwitcher& other);
    virtual ~ComMsgSwitcher();

    // Appends a non-null parser (the same one may be appended twice); null is ignored.
    void AddParser(ComMsgParser* parser);
    uint64 GetParserCount();
    // Forgets every parser and every session's choice.
    void RemoveAllParsers();
    // Makes `parser` the session's choice, replacing any earlier one; a null parser is stored too
    // and makes SwitchParser give null for the session without asking any parser.
    void SetSessionParser(const uint64& sessionId, ComMsgParser* parser);
    // The session's remembered parser; otherwise the first parser, in order of registration,
    // whose CanParse accepts these bytes, remembered from now on; null when none accepts (nothing
    // is remembered then).
    ComMsgParser* SwitchParser(const ComService& service, const uint64& sessionId,
                               unsigned char* data, uint64 size);
    // Forgets the session's choice, so a later session with the same id chooses afresh.
    void SetDisconnectedSession(const uint64& sessionId);

private:
    struct State;

    std::shared_ptr<State> state;
};

}  // namespace Vorn
