/*
 * Checks the event, called a doorbell, that a writer sets so that a transport's receive pool
 * notices new data. The first test drives a bare channel, where the doorbell is attached by hand.
 * The fixture then joins two transports of this process through several sessions, compares the
 * doorbell serials they publish in each rendezvous block, and sends in both directions after
 * varied pauses. The last test ties the event's name to the lifetime of its transport.
 */
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Bases/Event.h"
#include "Bases/Process.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSendQueue.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/Local/ComCopyChooser.h"
#include "Platform/ComService/Impl/Shm/ComShmChannel.h"
#include "Platform/ComService/Impl/Shm/ComShmIoService.h"
#include "Platform/ComService/Impl/Shm/ComShmNames.h"
#include "Platform/ComService/Impl/Shm/ComShmRendezvous.h"
#include "ShmTestSupport.h"

namespace Vorn {
namespace ShmTest {
namespace {

std::wstring DoorbellOf(ComShmIoService& service) {
    return ComShmNames::Doorbell(GetProcessId(), service.GetDoorbellSerial());
}

// The writer side of a channel sets the reader's doorbell with the data event: at the write that
// wakes an idle reader, and as it ends the channel.
TEST(ComShmDoorbellTest, WriterRingsTheReadersDoorbellAtAWakeAndAtItsEnd) {
    const std::wstring address = Testing::UniqueName("shm-doorbell-channel");
    ChannelPair channel;
    ASSERT_TRUE(channel.Open(address));
    ComShmChannel& writer = channel.writer;
    ComShmChannel& reader = channel.reader;
    Event doorbell;
    ASSERT_NE(0, doorbell.Create(1, 0, static_cast<const wchar_t*>(nullptr)));
    writer.SetWriterDoorbell(&doorbell);

    unsigned char bytes[] = "ring";
    ComSendQueue queue;
    // sizeof counts the terminating zero, so five bytes are queued.
    queue.Push(queue.Admit(bytes, sizeof bytes));
    ComCopyChooser chooser;
    ASSERT_EQ(ComChannelRing::WriteBytes, writer.Write(queue, chooser, true));
    EXPECT_NE(0, reader.WaitData(0));
    EXPECT_NE(0, doorbell.Wait(0));

    // Clears what the write left set, so that the next check can be met only by EndWriting, which
    // rings although it adds no data.
    doorbell.Reset();
    writer.EndWriting();
    EXPECT_NE(0, doorbell.Wait(0));
    writer.Close();
    reader.Close();
}

// Pairs of two transports of this process, one listener address per pair, so that each
// transport's receive pool serves every session of its side.
class ComShmDoorbellPairsTest : public ::testing::Test {
protected:
    static constexpr std::size_t Pairs = 6;

    ComShmDoorbellPairsTest() : serverService(3), clientService(3) {}

    void SetUp() override {
        for (std::size_t i = 0; i < Pairs; ++i) {
            addresses.push_back(Testing::UniqueName("shm-doorbell-" + std::to_string(i)));
            boost::shared_ptr<ComListener> listener;
            serverService.CreateListener(listener);
            listener->SetObserver(&server);
            ASSERT_EQ(0, listener->StartListen(addresses.back()));
            listeners.push_back(listener);
            boost::shared_ptr<ComSession> session;
            clientService.CreateSession(session, nullptr);
            session->SetObserver(&client);
            ASSERT_EQ(0, session->Connect(L"", addresses.back(), nullptr));
            clients.push_back(session);
            ASSERT_TRUE(client.Await([&] { return Connected(client) == int(i + 1); }));
            // Waiting for both ends before the next pair starts keeps the order of acceptance
            // equal to the order of connecting; the tests rely on accepted[i] being the partner of
            // clients[i].
            ASSERT_TRUE(server.Await([&] { return Connected(server) == int(i + 1); }));
        }
        for (std::size_t i = 0; i < Pairs; ++i) accepted.push_back(server.Accepted()[i]);
    }

    void TearDown() override {
        // Listeners stop first so that no new session appears while the transports stop. The
        // session references, the recorder's own included, are dropped before the check that no
        // shared object is left under the addresses.
        for (const boost::shared_ptr<ComListener>& listener : listeners) listener->StopListen();
        serverService.Stop();
        clientService.Stop();
        listeners.clear();
        clients.clear();
        accepted.clear();
        server.ForgetAccepted();
        for (const std::wstring& address : addresses) EXPECT_FALSE(AnyObjectLeft(address));
    }

    // Declared before the transports and so destroyed after them: a transport that still reports
    // something while it is destroyed finds its recorder alive.
    Recorder server;
    Recorder client;
    ComShmIoService serverService;
    ComShmIoService clientService;
    std::vector<std::wstring> addresses;
    std::vector<boost::shared_ptr<ComListener>> listeners;
    std::vector<boost::shared_ptr<ComSession>> clients;
    std::vector<boost::shared_ptr<ComSession>> accepted;
};

// Every session of a pool gets what its partner writes, whichever of them is written to and
// however the writes fall against the pool's pauses: right after the last, or after the pool has
// had time to pause on its doorbell.
TEST_F(ComShmDoorbellPairsTest, EverySessionOfAPoolGetsWhatItsPartnerWritesAtAnyMoment) {
    // Both transports share one process id, so only the serial keeps their doorbell names apart.
    ASSERT_NE(0u, serverService.GetDoorbellSerial());
    ASSERT_NE(0u, clientService.GetDoorbellSerial());
    ASSERT_NE(serverService.GetDoorbellSerial(), clientService.GetDoorbellSerial());
    for (const std::wstring& address : addresses) {
        ComShmRendezvous rendezvous;
        ASSERT_NE(0, rendezvous.Open(address));
        ComShmRendezvous::Fields fields{};
        ASSERT_NE(0, rendezvous.Update(5000, [&](ComShmRendezvous::Fields& f) { fields = f; }));
        EXPECT_EQ(serverService.GetDoorbellSerial(), fields.serverDoorbell);
        EXPECT_EQ(clientService.GetDoorbellSerial(), fields.clientDoorbell);
    }

    // Keeps each text handed to Send alive to the end of the test. The strings are held by pointer
    // because a growing vector would move them, and short texts are commonly stored inside the
    // string object itself.
    std::vector<std::unique_ptr<std::string>> kept;
    std::vector<std::string> toServer(Pairs);
    std::vector<std::string> toClient(Pairs);
    const int pausesMs[] = {0, 0, 1, 3, 150};
    for (int round = 0; round < 40; ++round) {
        // Each run of six rounds visits all six pairs, and the added round / Pairs shifts the next
        // run by one: rounds 0 to 5 give 0, 5, 4, 3, 2, 1 and rounds 6 to 11 give 1, 0, 5, 4, 3,
        // 2. As even rounds send from the client, the shift makes a pair change direction from run
        // to run.
        const std::size_t pair = static_cast<std::size_t>(round * 5 + round / Pairs) % Pairs;
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[round % 5]));
        kept.emplace_back(new std::string("r" + std::to_string(round) + ";"));
        std::string& text = *kept.back();
        unsigned char* data = reinterpret_cast<unsigned char*>(&text[0]);
        const bool fromClient = round % 2 == 0;
        if (fromClient) {
            ASSERT_EQ(0, clients[pair]->Send(data, text.size()));
            toServer[pair] += text;
        } else {
            ASSERT_EQ(0, accepted[pair]->Send(data, text.size()));
            toClient[pair] += text;
        }
        Recorder& reader = fromClient ? server : client;
        const uint64 id = (fromClient ? accepted[pair] : clients[pair])->GetSessionId();
        const std::string& expected = fromClient ? toServer[pair] : toClient[pair];
        // Compares all the bytes the receiving session has had so far, so loss, repetition or
        // reordering shows: after round 14 the server end of pair 0 must hold "r0;r14;". Waiting
        // in every round keeps a later write from hiding a missed wake-up.
        ASSERT_TRUE(reader.Await([&] { return reader.BytesOf(id) == expected; }))
            << "round " << round << ", pair " << pair;
    }
}

// The doorbell goes with its transport.
TEST(ComShmDoorbellTest, DoorbellIsNamedWhileItsTransportLives) {
    std::wstring name;
    {
        ComShmIoService service(3);
        ASSERT_NE(0u, service.GetDoorbellSerial());
        name = DoorbellOf(service);
        // Scoped to this block so that the test's own handle is closed before the name is tried
        // again below.
        Event joined;
        EXPECT_NE(0, joined.Open(name));
    }
    Event joined;
    EXPECT_EQ(0, joined.Open(name));
}

}  // namespace
}  // namespace ShmTest
}  // namespace Vorn
