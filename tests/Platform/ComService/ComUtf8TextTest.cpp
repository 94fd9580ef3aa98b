/*
 * Checks the conversion between UTF-8 and wide strings, first by direct calls and then through a
 * running service. The direct tests cover well-formed text, refused byte sequences and a lone
 * surrogate. The last test listens and connects under one converted name on the heap and shm
 * transports, then waits on an observer for the address reported with the accepted session, which
 * must convert back to the same bytes.
 */
#include "Platform/ComService/ComUtf8Text.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/ComServiceConstants.h"
#include "Platform/ComService/ComServiceObserverBase.h"

namespace {

using Vorn::uint64;

TEST(ComUtf8TextTest, ValidTextRoundTrips) {
    const std::string texts[] = {"",
                                 "ascii:5000",
                                 "caf\xC3\xA9",
                                 "\xE6\x97\xA5\xE6\x9C\xAC",
                                 "\xF0\x9F\x93\xA1",
                                 "\xEF\xBF\xBD"};
    for (const std::string& text : texts) {
        // Starts non-empty so that the "" case proves the output is overwritten: left alone, it
        // would convert back to "before".
        std::wstring wide = L"before";
        ASSERT_EQ(Vorn::ComResult::Ok, Vorn::Utf8ToWide(text, wide)) << text;
        EXPECT_EQ(text, Vorn::WideToUtf8(wide));
    }
    // A round trip alone would also pass if both directions shared the same mistake, so this pins
    // the wide characters themselves.
    std::wstring wide;
    Vorn::Utf8ToWide("caf\xC3\xA9 \xF0\x9F\x93\xA1", wide);
    // One wchar_t for U+1F4E1 on Linux, a surrogate pair on Windows: the literal is either.
    EXPECT_EQ(std::wstring(L"caf\u00E9 \U0001F4E1"), wide);
}

TEST(ComUtf8TextTest, InvalidTextIsRefusedAndLeavesTheOutputAlone) {
    const std::string texts[] = {
        "\xC3",              // cut sequence
        "ab\xE6\x97",        // cut at the end
        "\xC0\xAF",          // overlong '/'
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\x80",              // lone continuation byte
        "\xFF",
    };
    for (const std::string& text : texts) {
        std::wstring wide = L"kept";
        EXPECT_EQ(Vorn::ComResult::BadArgument, Vorn::Utf8ToWide(text, wide));
        EXPECT_EQ(L"kept", wide);
    }
}

TEST(ComUtf8TextTest, UnitsThatAreNoCharacterBecomeTheReplacement) {
    // The literal is split because b is a hex digit: "\xBDb" would be read as one escape.
    EXPECT_EQ(
        "a\xEF\xBF\xBD"
        "b",
        Vorn::WideToUtf8(std::wstring{L'a', 0xD800, L'b'}));
}

// Records the listen address that a local session was accepted under.
class AcceptObserver : public Vorn::ComServiceObserverBase {
public:
    int OnSessionAccepted(Vorn::ComService*, int, const std::wstring& address,
                          const uint64&) override {
        std::lock_guard<std::mutex> guard(lock);
        accepted = address;
        changed.notify_all();
        return 0;
    }
    bool WaitForAccept() {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate is tested before sleeping, so an accept reported before this call is not
        // missed; after 20 seconds without one the result is false.
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return !accepted.empty(); });
    }
    std::mutex lock;
    std::condition_variable changed;
    std::wstring accepted;  // guarded by lock
};

// A listener name in non-ASCII UTF-8 reaches the local transports and comes back as it went.
TEST(ComUtf8TextTest, NonAsciiLocalNamesRoundTrip) {
    for (const int type : {Vorn::ComTransport::Heap, Vorn::ComTransport::Shm}) {
        // The type and process id keep names apart between loop rounds and between test processes
        // running at once.
        const std::string name = "utf8-caf\xC3\xA9-\xE6\x97\xA5-" + std::to_string(type) + "-" +
                                 std::to_string(::getpid());
        std::wstring wide;
        ASSERT_EQ(0, Vorn::Utf8ToWide(name, wide));
        AcceptObserver observer;
        Vorn::ComService* service = nullptr;
        ASSERT_EQ(0, Vorn::CreateComService(service));
        service->SetObserver(&observer);
        ASSERT_EQ(0, service->AddIoService(type));
        ASSERT_EQ(0, service->AddListener(type, wide));
        ASSERT_EQ(0, service->Start());
        uint64 id = 0;
        ASSERT_EQ(0, service->Connect(type, L"", wide, &id, nullptr));
        ASSERT_TRUE(observer.WaitForAccept()) << "type " << type;
        {
            std::lock_guard<std::mutex> guard(observer.lock);
            EXPECT_EQ(name, Vorn::WideToUtf8(observer.accepted));
        }
        // Comes before the observer leaves scope, since the service was given a pointer to it.
        Vorn::DestroyComService(service);
    }
}

}  // namespace
