#pragma once

#include <string>

namespace Vorn {

// True when `host` is a numeric IPv4 or IPv6 address, which needs no name service.
bool IsNumericHost(const std::string& host);
// True when no name service could ever find the name `host` (not empty): a label (the text
// between dots) that is empty or longer than 63 characters, or a name longer than 253 characters.
// A trailing dot is allowed. Such a name is refused at once, without asking anyone.
bool IsImpossibleHostName(const std::string& host);

}  // namespace Vorn
