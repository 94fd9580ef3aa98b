#pragma once

#include <string>

#include "Platform/ComService/ComSessionCause.h"

namespace vorncat {

// A result number of the library in words, with the number: "bad argument (result 104)".
std::string DescribeResult(int result);

// Why a connect was refused, or a session never came up: "connection refused by 127.0.0.1:1",
// "no listener under the name (pipe1)", "cannot resolve host: host not found"; the library's text
// of the cause for any other.
std::string DescribeRefusal(const Vorn::ComSessionCause& cause);

// Why a serial device could not be opened: "7 data bits refused by the device", "no such file
// or directory".
std::string DescribeOpenFailure(const Vorn::ComSessionCause& cause);

}  // namespace vorncat
