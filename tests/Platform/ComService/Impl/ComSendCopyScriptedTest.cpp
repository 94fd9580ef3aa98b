// Copies on scripted sessions, whose reports come when a test says: copies whose blocks are made
// again while others are still queued, and a broadcast copy that some destinations refuse.
#include "Platform/ComService/ComSendCopy.h"

#include <string>
#include <vector>

#include "Platform/ComService/Impl/ServiceFixture.h"

namespace VornTest {
namespace {

using Lines = std::vector<std::string>;

// `size` bytes that differ from those of any other seed.
std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + size_t(seed) * 131) % 251);
    return bytes;
}

std::string BytesOf(const ScriptedSession::Buffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data), buffer.size);
}

// Around each limit of the service's copy blocks, and past the largest.
const size_t kSizes[] = {1, 64, 65, 1000, 1024, 65536, 65537, 100000};

class SendCopyTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        Add(2);
        Add(4);
    }
};

// One session keeps its copies queued while the other reports each at once, so that the blocks
// of the reported copies are made again around the kept ones: no kept copy's bytes change, and
// only the application's own buffer is reported. The kept copies go with the service.
TEST_F(SendCopyTest, QueuedCopiesKeepTheirBytesWhileOthersAreMadeAgain) {
    const auto kept = ConnectedSession(2);
    const auto reported = ConnectedSession(4);
    observer.Clear();
    std::vector<std::string> expected;
    for (int round = 0; round < 4; ++round) {
        for (const size_t size : kSizes) {
            const int seed = round * 16 + int(expected.size() % 16);
            expected.push_back(Pattern(size, seed));
            ASSERT_EQ(0, Vorn::SendCopy(service, kept->GetSessionId(), expected.back()));
            ASSERT_EQ(0, Vorn::SendCopy(service, reported->GetSessionId(), Pattern(size, -seed)));
            reported->ReportSent();
        }
    }
    unsigned char own[4] = {1, 2, 3, 4};
    ASSERT_EQ(0, service->Send(reported->GetSessionId(), own, sizeof own));
    reported->ReportSent();

    const std::vector<ScriptedSession::Buffer> queued = kept->Queued();
    ASSERT_EQ(expected.size(), queued.size());
    for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(expected[i], BytesOf(queued[i])) << i;
    EXPECT_EQ((Lines{Line("sent", reported->GetSessionId(), 4, 4)}), observer.Lines());
}

// A destination that refuses the copy settles its share at once; the copy stays whole until the
// last destination that took it reports it, however the reports are ordered, and a copy made
// meanwhile does not take its block.
TEST_F(SendCopyTest, ABroadcastCopyRefusedBySomeLastsUntilItsLastReport) {
    const auto first = ConnectedSession(2);
    const auto refusing = ConnectedSession(4);
    refusing->sendResult = 1;
    const auto last = ConnectedSession(4);
    observer.Clear();
    for (const size_t size : {size_t(100), size_t(100000)}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size, 1);
        ASSERT_EQ(0, Vorn::BroadcastCopy(service, bytes));
        ASSERT_EQ(1u, first->Queued().size());
        ASSERT_EQ(1u, last->Queued().size());
        const ScriptedSession::Buffer copy = last->Queued()[0];
        EXPECT_EQ(first->Queued()[0].data, copy.data) << "one copy for every destination";
        EXPECT_EQ(1, Vorn::SendCopy(service, refusing->GetSessionId(), bytes));

        first->ReportSent();
        ASSERT_EQ(0, Vorn::SendCopy(service, first->GetSessionId(), Pattern(size, 2)));
        EXPECT_NE(copy.data, first->Queued().at(0).data);
        EXPECT_EQ(bytes, BytesOf(copy));
        last->ReportSent();
        first->ReportSent();
    }
    EXPECT_TRUE(observer.Lines().empty());
}

}  // namespace
}  // namespace VornTest
