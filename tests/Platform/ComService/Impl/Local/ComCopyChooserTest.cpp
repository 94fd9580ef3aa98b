#include "Platform/ComService/Impl/Local/ComCopyChooser.h"

#include <gtest/gtest.h>

#include <string>

namespace Vorn {
namespace {

using Clock = ComCopyChooser::Clock;
using std::chrono::microseconds;

// Feeds the chooser whole windows of pieces on a clock of its own, so that each window takes
// exactly the time a case says.
class Writer {
public:
    // One window at `rate` bytes per microsecond, in pieces of 1 MiB after the first piece.
    void Window(ComCopyChooser& chooser, uint64 bytesPerMicrosecond) {
        const uint64 piece = uint64(1) << 20;
        chooser.Published(piece, now);
        for (uint64 sent = 0; sent < ComCopyChooser::WindowBytes; sent += piece) {
            now += microseconds(piece / bytesPerMicrosecond);
            chooser.Published(piece, now);
        }
    }
    // One window that lasts longer than a window may.
    void LongWindow(ComCopyChooser& chooser) {
        chooser.Published(1, now);
        now += ComCopyChooser::WindowLimit + microseconds(1);
        chooser.Published(ComCopyChooser::WindowBytes, now);
    }

    Clock::time_point now = Clock::now();
};

// Measures plain copies, then streaming, keeps the faster for its windows, then measures both
// again; the second round may choose the other kind.
TEST(ComCopyChooserTest, KeepsTheFasterKindForItsWindowsThenMeasuresBothAgain) {
    const struct {
        const char* name;
        uint64 plainRate, streamingRate;
        bool streamingKept;
    } cases[] = {{"plain faster", 10000, 5000, false}, {"streaming faster", 5000, 10000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComCopyChooser chooser;
        Writer writer;
        for (int round = 0; round < 2; ++round) {
            const bool swap = round == 1;
            const uint64 plain = swap ? c.streamingRate : c.plainRate;
            const uint64 streaming = swap ? c.plainRate : c.streamingRate;
            const bool kept = swap ? !c.streamingKept : c.streamingKept;
            EXPECT_FALSE(chooser.Streaming()) << "round " << round;
            writer.Window(chooser, plain);
            EXPECT_TRUE(chooser.Streaming()) << "round " << round;
            writer.Window(chooser, streaming);
            for (int window = 0; window < ComCopyChooser::KeepWindows; ++window) {
                EXPECT_EQ(kept, chooser.Streaming()) << "round " << round << ", window " << window;
                writer.Window(chooser, kept ? streaming : plain);
            }
        }
        EXPECT_FALSE(chooser.Streaming());
    }
}

// A window that took too long measured the application's pause: it is measured again, with the
// same kind, in every phase.
TEST(ComCopyChooserTest, AWindowThatTookTooLongIsMeasuredAgain) {
    ComCopyChooser chooser;
    Writer writer;
    writer.LongWindow(chooser);
    EXPECT_FALSE(chooser.Streaming());
    writer.Window(chooser, 1000);
    ASSERT_TRUE(chooser.Streaming());
    writer.LongWindow(chooser);
    EXPECT_TRUE(chooser.Streaming());
    writer.Window(chooser, 2000);
    for (int window = 0; window < ComCopyChooser::KeepWindows; ++window) {
        writer.LongWindow(chooser);
        writer.Window(chooser, 2000);
        EXPECT_EQ(window + 1 < ComCopyChooser::KeepWindows, chooser.Streaming());
    }
}

}  // namespace
}  // namespace Vorn
