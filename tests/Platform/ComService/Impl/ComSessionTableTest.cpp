#include "Platform/ComService/Impl/ComSessionTable.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "Platform/ComService/Impl/ScriptedTransport.h"

namespace VornTest {
namespace {

using Vorn::ComSession;
using Vorn::ComSessionTable;

// A session that reports its end from inside its first Close, on the closing thread, as a
// transport may: the report removes it from the table while the table's operation that called
// Close still runs.
class EndsInsideClose : public ScriptedSession {
public:
    EndsInsideClose(Vorn::ComIoService* service, ComSessionTable& table)
        : ScriptedSession(service, nullptr), table_(table) {}

    int Close() override {
        ScriptedSession::Close();
        if (GetStatus() == StatusClosed) return 0;
        SetStatus(StatusClosed);
        table_.EndIfSame(shared_from_this());
        return 0;
    }

private:
    ComSessionTable& table_;
};

class SessionTableTest : public ::testing::Test {
protected:
    boost::shared_ptr<ComSession> Connecting(Vorn::ComIoService& ioService) {
        boost::shared_ptr<ComSession> session;
        EXPECT_EQ(0, table.EnterConnecting(
                         0, [&] { return boost::make_shared<EndsInsideClose>(&ioService, table); },
                         session));
        return session;
    }
    boost::shared_ptr<ComSession> Connected(Vorn::ComIoService& ioService) {
        const auto session = boost::make_shared<EndsInsideClose>(&ioService, table);
        table.EnterConnected(session);
        return session;
    }

    ScriptLog log;
    ScriptedIoService tcp{4, L"tcp://", &log};
    ScriptedIoService udp{5, L"udp://", &log};
    ComSessionTable table;
};

// Each closing operation meets the end reported from inside Close without deadlock, and leaves
// no entry behind for the sessions it closed, whatever the walk's position.
TEST_F(SessionTableTest, EndsReportedFromInsideCloseLeaveTheTablesConsistent) {
    struct Case {
        const char* name;
        std::function<void(ComSessionTable&, const std::vector<boost::shared_ptr<ComSession>>&)>
            close;
        uint64 left;  // sessions of type 5 that stay in the table
    };
    const Case cases[] = {
        {"close all",
         [](ComSessionTable& t, const std::vector<boost::shared_ptr<ComSession>>&) {
             t.ForEach(ComSessionTable::kBoth, ComSessionTable::kAllTypes,
                       ComSessionTable::CloseQuietly);
         },
         0},
        {"close and remove by type",
         [](ComSessionTable& t, const std::vector<boost::shared_ptr<ComSession>>&) {
             t.CloseAndRemove(4);
         },
         1},
        {"close one by one",
         [](ComSessionTable& t, const std::vector<boost::shared_ptr<ComSession>>& sessions) {
             for (const auto& session : sessions) {
                 if (session->GetIoService()->GetType() == 4) t.Close(session->GetSessionId());
             }
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<boost::shared_ptr<ComSession>> sessions{Connecting(tcp), Connected(tcp),
                                                                  Connecting(tcp), Connected(udp),
                                                                  Connected(tcp)};
        c.close(table, sessions);
        EXPECT_EQ(0u, table.Count(ComSessionTable::kBoth, 4));
        EXPECT_EQ(c.left, table.Count(ComSessionTable::kBoth, 5));
        for (const auto& session : sessions) {
            if (session->GetIoService()->GetType() != 4) continue;
            EXPECT_EQ(ComSession::StatusClosed, session->GetStatus());
            EXPECT_FALSE(table.Find(session->GetSessionId()));
        }
        table.Purge(ComSessionTable::kAllTypes);
    }
}

}  // namespace
}  // namespace VornTest
