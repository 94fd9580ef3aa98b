/*
 * Keeps the factory pointer for derived parsers; copies of a parser point to the same factory, and
 * destroying one leaves it alone.
 */
#include "Platform/ComService/ComMsgParser.h"

namespace Vorn {

ComMsgParser::ComMsgParser() : factory(nullptr) {}
ComMsgParser::ComMsgParser(const ComMsgParser&) = default;
ComMsgParser& ComMsgParser::operator=(const ComMsgParser&) = default;
ComMsgParser::~ComMsgParser() = default;

ComMsgFactory* ComMsgParser::GetMsgFactory() { return factory; }

void ComMsgParser::SetMsgFactory(ComMsgFactory* value) { factory = value; }

}  // namespace Vorn
