#pragma once

#include <string>

namespace Vorn {

// The bracketed form of IPv6 literals in address texts ("[::1]:80", "net.tcp://[::1]:80"), shared
// by the address functions of ComService and the url connects. Pure functions of their text; any
// thread.

// Whether `text` is a numeric IPv6 address (a zone such as "%eth0" included), without brackets.
bool IsIpv6Literal(const std::wstring& text);

// `host` without its brackets when it is "[V6]" with V6 an IPv6 literal, else `host` unchanged.
std::wstring WithoutIpv6Brackets(const std::wstring& host);

// `host` in brackets when it is an IPv6 literal, else `host` unchanged.
std::wstring WithIpv6Brackets(const std::wstring& host);

}  // namespace Vorn
