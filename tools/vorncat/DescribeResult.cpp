/*
 * Words result numbers and session causes as single-line messages. The cause functions branch on
 * the step that failed, name the address or device from `detail`, and leave any case they do not
 * word themselves to the library's own text.
 */
#include "DescribeResult.h"

#include <cctype>
#include <cerrno>

#include "Platform/ComService/ComResultText.h"

namespace vorncat {

std::string DescribeResult(int result) {
    return Vorn::ComResultText(result) + " (result " + std::to_string(result) + ")";
}

namespace {

// The system's texts begin with a capital ("Connection refused"); inside a line they do not.
std::string Lowered(std::string text) {
    // An empty text has no first letter to change. The cast matters because tolower takes no
    // negative values other than EOF.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

std::string DescribeRefusal(const Vorn::ComSessionCause& cause) {
    // With code 0 there is no error number to put in words, so the cause's own text leads. This
    // test must stay ahead of the general Connect case, which would catch it too.
    if (cause.step == Vorn::ComSessionStep::Connect && cause.code == 0) {
        return cause.text + " (" + cause.detail + ")";
    }
    // The category is compared as well, since the same number can mean something else in another
    // category.
    if (cause.step == Vorn::ComSessionStep::Connect && cause.category == "system" &&
        cause.code == ECONNREFUSED) {
        return "connection refused by " + cause.detail;
    }
    if (cause.step == Vorn::ComSessionStep::Connect) {
        return "cannot connect to " + cause.detail + ": " + Lowered(cause.text);
    }
    if (cause.step == Vorn::ComSessionStep::Resolve) {
        return "cannot resolve " + cause.detail + ": " + Lowered(cause.text);
    }
    if (cause.step == Vorn::ComSessionStep::Handshake) {
        return "TLS handshake with " + cause.detail + " failed: " + cause.text;
    }
    return Vorn::ComSessionCauseText(cause);
}

std::string DescribeOpenFailure(const Vorn::ComSessionCause& cause) {
    if (cause.step == Vorn::ComSessionStep::LineSetting) {
        return cause.detail + " refused by the device";
    }
    if (cause.step == Vorn::ComSessionStep::Open) return Lowered(cause.text);
    return Vorn::ComSessionCauseText(cause);
}

}  // namespace vorncat
