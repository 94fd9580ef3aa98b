#pragma once

#include <string>

namespace vorncat {

// A result number of the library in words, with the number: "bad argument (result 104)".
std::string DescribeResult(int result);

}  // namespace vorncat
