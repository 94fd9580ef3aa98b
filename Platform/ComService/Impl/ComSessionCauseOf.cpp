/*
 * Builds the cause records that transports pass to RecordCause, converting wide texts to narrow
 * strings on the way. Both overloads fill in the step, text and detail; only the one given a
 * system error sets the code and category.
 */
#include "Platform/ComService/Impl/ComSessionCauseOf.h"

#include "Bases/Text.h"

namespace Vorn {

ComSessionCause CauseOf(int step, const boost::system::error_code& error,
                        const std::wstring& detail, const std::wstring& text) {
    ComSessionCause cause;
    cause.step = step;
    cause.code = error.value();
    cause.category = error.category().name();
    // An empty text means the caller gave none, so the system's own message for the error is used.
    cause.text = text.empty() ? error.message() : tcs_to_mbs(text);
    cause.detail = tcs_to_mbs(detail);
    return cause;
}

ComSessionCause CauseOf(int step, const std::string& text, const std::wstring& detail) {
    ComSessionCause cause;
    cause.step = step;
    cause.text = text;
    cause.detail = tcs_to_mbs(detail);
    return cause;
}

}  // namespace Vorn
