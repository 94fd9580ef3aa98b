#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bases/SerialBuffer.h"
#include "Platform/ComService/Impl/ComSendQueue.h"
#include "Platform/ComService/Impl/Local/ComChannelRing.h"
#include "Platform/ComService/Impl/Local/ComCopyChooser.h"
#include "Platform/ComService/Impl/Shm/ComShmChannel.h"
#include "ShmTestSupport.h"

namespace Vorn {
namespace ShmTest {
namespace {

// A channel lock that is always had and counts the wake-ups a read pass reports.
class CountingLock : public ComChannelRing::PassLock {
public:
    void Release() override {}
    bool Retake() override { return true; }
    void Published() override {}
    void RoomMade() override { ++roomMade; }

    int roomMade = 0;
};

// A writer that finds its ring full and does not sleep asks for no wake-up, so the reader's
// passes cost no wake while the writer spins; one that sleeps asks, and the next pass that takes
// bytes answers it.
TEST(ComShmChannelTest, OnlyAWriterThatSleepsAsksTheReaderForAWake) {
    const std::wstring address = Testing::UniqueName("shm-room-channel");
    ChannelPair channel;
    ASSERT_TRUE(channel.Open(address));
    ComShmChannel& writer = channel.writer;
    ComShmChannel& reader = channel.reader;

    std::vector<unsigned char> data = Pattern(0, 3 * ComChannelRing::MinCapacity);
    ComSendQueue queue;
    queue.Push(queue.Admit(data.data(), data.size()));
    ComCopyChooser chooser;
    ASSERT_EQ(ComChannelRing::WriteBytes, writer.Write(queue, chooser, true));
    ASSERT_FALSE(writer.SeemsToHaveRoom());

    SerialBuffer buffer;
    buffer.SetMaxSize(1000, 1);
    CountingLock lock;
    writer.WaitForRoom(0);
    EXPECT_EQ(ComChannelRing::ReadMore, reader.GetRing().Read(buffer, &lock));
    EXPECT_EQ(0, lock.roomMade);

    ASSERT_EQ(ComChannelRing::WriteBytes, writer.Write(queue, chooser, true));
    ASSERT_FALSE(writer.SeemsToHaveRoom());
    // The ring stays full, so the wait lasts its whole short limit with the request raised.
    writer.WaitForRoom(1);
    buffer.Clear();
    EXPECT_EQ(ComChannelRing::ReadMore, reader.GetRing().Read(buffer, &lock));
    EXPECT_EQ(1, lock.roomMade);
    writer.Close();
    reader.Close();
}

}  // namespace
}  // namespace ShmTest
}  // namespace Vorn
