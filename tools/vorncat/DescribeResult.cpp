#include "DescribeResult.h"

#include "Platform/ComService/ComResultText.h"

namespace vorncat {

std::string DescribeResult(int result) {
    return Vorn::ComResultText(result) + " (result " + std::to_string(result) + ")";
}

}  // namespace vorncat
