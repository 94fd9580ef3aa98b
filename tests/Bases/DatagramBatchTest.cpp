#include "Bases/DatagramBatch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Vorn {
namespace {

// A non-blocking UDP socket bound to a port of its own on 127.0.0.1.
class Endpoint {
public:
    Endpoint() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
            ADD_FAILURE() << "no socket: " << errno;
        }
    }
    ~Endpoint() { close(fd); }
    bool AwaitReadable() const {
        pollfd ready{fd, POLLIN, 0};
        return poll(&ready, 1, 10000) == 1;
    }

    const int fd;
    sockaddr_in address{};
};

std::string Datagram(size_t index) {
    return std::string(index + 1, static_cast<char>('a' + index % 26));
}

TEST(DatagramBatchTest, EachSlotTravelsAsItsOwnDatagramInOrder) {
    Endpoint from;
    Endpoint to;
    // More than one call takes, of sizes that tell them apart.
    const size_t total = DatagramBatch::Most + 6;
    std::vector<std::string> sent;
    std::vector<DatagramSlot> slots;
    for (size_t i = 0; i < total; ++i) sent.push_back(Datagram(i));
    for (std::string& bytes : sent)
        slots.push_back(
            DatagramSlot{reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size(), 0, false, 0});
    bool segmented = DatagramBatch::CanSegment(from.fd);
    for (size_t done = 0; done < total;) {
        int error = 0;
        const long n = DatagramBatch::Send(from.fd, &to.address, sizeof to.address,
                                           slots.data() + done, total - done, segmented, error);
        ASSERT_GT(n, 0) << "error " << error;
        ASSERT_LE(static_cast<size_t>(n), DatagramBatch::Most);
        done += static_cast<size_t>(n);
    }

    std::vector<std::string> arrived;
    std::vector<unsigned char> room(16 * 128);
    std::vector<DatagramSlot> rooms;
    for (size_t i = 0; i < 16; ++i) rooms.push_back(DatagramSlot{&room[i * 128], 128, 0, false, 0});
    while (arrived.size() < total && to.AwaitReadable()) {
        int error = 0;
        const long n = DatagramBatch::Receive(to.fd, rooms.data(), rooms.size(), error);
        ASSERT_GT(n, 0) << "error " << error;
        for (long i = 0; i < n; ++i) {
            EXPECT_FALSE(rooms[static_cast<size_t>(i)].cut);
            arrived.emplace_back(reinterpret_cast<char*>(rooms[static_cast<size_t>(i)].data),
                                 rooms[static_cast<size_t>(i)].count);
        }
    }
    EXPECT_EQ(sent, arrived);
}

// Sends `sent` in as many calls as it takes and gathers what arrives, a datagram per element,
// into receive slots of `roomSize` bytes.
std::vector<std::string> SendAndReceive(const Endpoint& from, const Endpoint& to,
                                        std::vector<std::string> sent, bool& segmented,
                                        size_t roomSize) {
    std::vector<DatagramSlot> slots;
    for (std::string& bytes : sent)
        slots.push_back(
            DatagramSlot{reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size(), 0, false, 0});
    for (size_t done = 0; done < sent.size();) {
        int error = 0;
        const long n =
            DatagramBatch::Send(from.fd, &to.address, sizeof to.address, slots.data() + done,
                                sent.size() - done, segmented, error);
        if (n <= 0) {
            ADD_FAILURE() << "error " << error;
            break;
        }
        done += static_cast<size_t>(n);
    }
    std::vector<std::string> arrived;
    std::vector<unsigned char> room(16 * roomSize);
    std::vector<DatagramSlot> rooms;
    for (size_t i = 0; i < 16; ++i)
        rooms.push_back(DatagramSlot{&room[i * roomSize], roomSize, 0, false, 0});
    while (arrived.size() < sent.size() && to.AwaitReadable()) {
        int error = 0;
        const long n = DatagramBatch::Receive(to.fd, rooms.data(), rooms.size(), error);
        if (n <= 0) {
            ADD_FAILURE() << "error " << error;
            break;
        }
        for (long i = 0; i < n; ++i) {
            const DatagramSlot& slot = rooms[static_cast<size_t>(i)];
            EXPECT_FALSE(slot.cut);
            const size_t step = slot.segment > 0 ? slot.segment : slot.count;
            for (size_t at = 0; at < slot.count; at += step)
                arrived.emplace_back(reinterpret_cast<char*>(slot.data) + at,
                                     std::min(step, slot.count - at));
        }
    }
    return arrived;
}

// Runs of datagrams of one size, which may leave as one message each, still arrive one datagram
// each: a shorter one closing a run, runs longer than one message may carry, a run broken by a
// longer datagram; whether the receiver takes them one per slot or joined into runs. A socket
// the system refuses such messages for sends them one by one.
TEST(DatagramBatchTest, RunsOfOneSizeArriveAsTheirOwnDatagrams) {
    std::vector<std::string> sent;
    auto run = [&sent](size_t count, size_t size) {
        for (size_t i = 0; i < count; ++i) {
            const char mark = static_cast<char>('A' + sent.size() % 58);
            sent.push_back(std::string(size, mark));
        }
    };
    run(10, 64);
    run(1, 20);
    run(70, 1100);  // more bytes than one message takes
    run(3, 64);
    run(1, 65);
    run(2, 64);
    const struct {
        bool refused;
        bool joined;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        const bool refused = c.refused;
        SCOPED_TRACE(std::string(refused ? "refused" : "taken") + (c.joined ? ", joined" : ""));
        Endpoint from;
        Endpoint to;
        // A socket that sends without checksums cannot have its datagrams cut by the system.
        const int noCheck = 1;
        if (refused) {
            ASSERT_EQ(0, setsockopt(from.fd, SOL_SOCKET, SO_NO_CHECK, &noCheck, sizeof noCheck));
        }
        // Room for every datagram of the table at once.
        const int queue = 4 << 20;
        setsockopt(to.fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
        const size_t room =
            c.joined && DatagramBatch::Join(to.fd) ? DatagramBatch::JoinedRoom : 2048;
        bool segmented = DatagramBatch::CanSegment(from.fd);
        EXPECT_EQ(sent, SendAndReceive(from, to, sent, segmented, room));
        if (refused) {
            EXPECT_FALSE(segmented);
        }
    }
}

TEST(DatagramBatchTest, LongDatagramArrivesCutAndAnEmptySocketWouldBlock) {
    Endpoint from;
    Endpoint to;
    int error = 0;
    unsigned char room[8];
    DatagramSlot slot{room, sizeof room, 0, false, 0};
    EXPECT_EQ(-1, DatagramBatch::Receive(to.fd, &slot, 1, error));
    EXPECT_TRUE(error == EAGAIN || error == EWOULDBLOCK) << error;

    std::string longer = "0123456789";
    const DatagramSlot out{reinterpret_cast<unsigned char*>(&longer[0]), longer.size(), 0, false,
                           0};
    bool segmented = DatagramBatch::CanSegment(from.fd);
    ASSERT_EQ(1, DatagramBatch::Send(from.fd, &to.address, sizeof to.address, &out, 1, segmented,
                                     error));
    ASSERT_TRUE(to.AwaitReadable());
    ASSERT_EQ(1, DatagramBatch::Receive(to.fd, &slot, 1, error));
    EXPECT_TRUE(slot.cut);
    EXPECT_EQ(sizeof room, slot.count);
    EXPECT_EQ("01234567", std::string(reinterpret_cast<char*>(room), slot.count));
}

}  // namespace
}  // namespace Vorn
