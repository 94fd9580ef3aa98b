/*
 * Checks the named result and status numbers of the service and the texts made from them. One test
 * pins each name to its number and its wording, the next covers numbers that have no name, and the
 * last passes the names to real service calls and a switch. Results and statuses have separate
 * lookups, so a number known to one can be unknown to the other.
 */
#include "Platform/ComService/ComResultText.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/ComServiceConstants.h"

namespace {

namespace Result = Vorn::ComResult;
namespace Status = Vorn::ComSessionStatus;

// Every named result and status has a text of its own, and the names carry the service's numbers.
TEST(ComResultTextTest, EveryNamedNumberHasItsOwnText) {
    // `number` comes from the named constant and `value` is the same number written out, so
    // renumbering a constant fails the test.
    struct Case {
        int number;
        int value;
        const char* text;
    };
    const Case results[] = {
        {Result::Ok, 0, "success"},
        {Result::Failed, 1, "refused, not found or failed"},
        {Result::NotObtained, 102, "an object was not obtained"},
        {Result::BadArgument, 104, "bad argument"},
        {Result::ListenFailed, 105, "the system refused to listen, or nothing was delivered"},
        {Result::AlreadyPresent, 115, "already present"},
        {Result::NotAccepting, 127, "a serial session cannot be accepted"},
        {Result::NotConnected, 1003, "the session is not connected"},
        {Result::OtherAddress, 1007, "the listener has another address"},
        {Result::HostNotFound, 1008, "host not found"},
    };
    const Case statuses[] = {
        {Status::Created, 101, "created"},  {Status::Connected, 1001, "connected"},
        {Status::Opening, 1005, "opening"}, {Status::Closed, 1010, "closed"},
        {Status::Closing, 1011, "closing"},
    };
    // Collects the texts of both tables. Any text used twice would leave fewer than the 10 + 5 =
    // 15 entries expected at the end.
    std::set<std::string> texts;
    for (const Case& c : results) {
        EXPECT_EQ(c.value, c.number);
        EXPECT_EQ(c.text, Vorn::ComResultText(c.number));
        texts.insert(c.text);
    }
    for (const Case& c : statuses) {
        EXPECT_EQ(c.value, c.number);
        EXPECT_EQ(c.text, Vorn::ComStatusText(c.number));
        texts.insert(c.text);
    }
    EXPECT_EQ(std::size(results) + std::size(statuses), texts.size());
}

TEST(ComResultTextTest, UnknownNumbersSayWhatTheyAre) {
    EXPECT_EQ("unknown result 4242", Vorn::ComResultText(4242));
    EXPECT_EQ("unknown result -1", Vorn::ComResultText(-1));
    // 1001 is a status and 104 below is a result. Each lookup knows only its own kind and reports
    // the other's number as unknown.
    EXPECT_EQ("unknown result 1001", Vorn::ComResultText(Status::Connected));
    EXPECT_EQ("unknown session status 0", Vorn::ComStatusText(0));
    EXPECT_EQ("unknown session status 104", Vorn::ComStatusText(Result::BadArgument));
}

// The names go where the numbers went: into the int-taking operations and into a switch.
TEST(ComResultTextTest, NamesServeTheOperationsAndASwitch) {
    Vorn::ComService* service = nullptr;
    ASSERT_EQ(Result::Ok, Vorn::CreateComService(service));
    // A braced list is evaluated from left to right, so the first call adds the service, the
    // second finds it present, and the third passes a type just past Tls and is refused.
    const int results[] = {service->AddIoService(Vorn::ComTransport::Http),
                           service->AddIoService(Vorn::ComTransport::Http),
                           service->AddIoService(Vorn::ComTransport::Tls + 1)};
    std::string seen;
    for (const int result : results) {
        // Case labels have to be compile-time constants, so this also proves that the names are.
        switch (result) {
            case Result::Ok:
                seen += "ok ";
                break;
            case Result::AlreadyPresent:
                seen += "present ";
                break;
            case Result::BadArgument:
                seen += "bad";
                break;
            default:
                // An unexpected result adds its text to `seen`, so the failed comparison below
                // shows what came back.
                seen += Vorn::ComResultText(result);
        }
    }
    EXPECT_EQ("ok present bad", seen);
    Vorn::DestroyComService(service);
}

}  // namespace
