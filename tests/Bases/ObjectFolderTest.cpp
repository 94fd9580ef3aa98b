#include "Bases/ObjectFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Bases/Event.h"
#include "Bases/NamedObject.h"
#include "Bases/Shm.h"
#include "BasesTesting.h"
#include "LogCapture.h"

namespace Vorn {
namespace {

using Testing::ForkedChild;
using Testing::StepPipe;
using Testing::UniqueName;
using VornTest::LogCapture;

// A fresh pair of roots under /tmp, removed with everything in them.
class ObjectFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorn-folder-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        top = pattern;
        runtime = top + "/run";
        shared = top + "/shm";
        ASSERT_EQ(0, mkdir(runtime.c_str(), 0755));
        ASSERT_EQ(0, mkdir(shared.c_str(), 01777));
        ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    }
    void TearDown() override { std::filesystem::remove_all(top); }

    // Opens the folder for these roots; the path or the refusal.
    std::string Open(bool* opened) {
        std::string path, refusal;
        int fd = OpenObjectFolder(runtime, shared, &path, &refusal);
        *opened = fd >= 0;
        if (fd >= 0) close(fd);
        return *opened ? path : refusal;
    }

    const std::string user = std::to_string(geteuid());
    std::string top, runtime, shared;
};

TEST_F(ObjectFolderTest, UsesTheRuntimeFolderWhereItExistsAndTheSharedOneOtherwise) {
    bool opened;
    EXPECT_EQ(shared + "/vorn." + user, Open(&opened));
    EXPECT_TRUE(opened);

    ASSERT_EQ(0, mkdir((runtime + "/" + user).c_str(), 0700));
    const mode_t before = umask(0777);
    const std::string path = Open(&opened);
    umask(before);
    EXPECT_TRUE(opened);
    EXPECT_EQ(runtime + "/" + user + "/vorn", path);
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777) << "made private whatever the umask";
    EXPECT_TRUE(Open(&opened) == path && opened) << "and used again";
}

// Whatever stands in the folder's place and is not the user's own private folder is refused,
// with a reason that names the place.
TEST_F(ObjectFolderTest, PlaceThatIsNotTheUsersPrivateFolderIsRefusedWithItsReason) {
    const std::string place = shared + "/vorn." + user;
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a file", [&] { close(open(place.c_str(), O_CREAT | O_WRONLY, 0600)); }, "not a folder"},
        {"a link to a private folder",
         [&] {
             mkdir((top + "/elsewhere").c_str(), 0700);
             symlink((top + "/elsewhere").c_str(), place.c_str());
         },
         "symbolic link"},
        {"a folder open to others", [&] { mkdir(place.c_str(), 0700), chmod(place.c_str(), 0777); },
         "open to other users (mode 0777)"},
        {"a runtime folder open to others",
         [&] {
             mkdir((runtime + "/" + user).c_str(), 0700);
             chmod((runtime + "/" + user).c_str(), 0755);
         },
         "open to other users (mode 0755)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        bool opened;
        const std::string reason = Open(&opened);
        EXPECT_FALSE(opened);
        EXPECT_NE(std::string::npos, reason.find(c.reason)) << reason;
        std::filesystem::remove_all(place);
        std::filesystem::remove_all(runtime + "/" + user);
        std::filesystem::remove_all(top + "/elsewhere");
    }
}

// Two users that exist for this test only: a victim and another user. Their folders under
// /dev/shm are removed at the end.
class OtherUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "acting as two other users needs root";
        victim = 1000000 + 2 * static_cast<uid_t>(getpid() % 1000000);
        other = victim + 1;
    }
    void TearDown() override {
        if (victim == 0) return;
        std::filesystem::remove_all(Place(victim));
        std::filesystem::remove_all(Place(other));
    }

    static std::string Place(uid_t user) { return "/dev/shm/vorn." + std::to_string(user); }

    // Runs `body` in a child as `user`; its result, -1 when it died.
    static int RunAs(uid_t user, const std::function<int(StepPipe&)>& body) {
        return ForkedChild([&](StepPipe& link) {
                   if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)
                       return 90;
                   return body(link);
               })
            .Join();
    }

    uid_t victim = 0;
    uid_t other = 0;
};

// Another user who takes the victim's place first, with a file or a folder open to all, is
// refused, and the victim's log says why; the victim's own folder keeps the other user out.
TEST_F(OtherUserTest, SquattedPlaceIsALoggedRefusalAndTheOtherUserNeverGetsIn) {
    const std::wstring name = UniqueName(L"squatted");
    const std::string place = Place(victim);
    auto createAsVictim = [&](const std::string& expected) {
        return RunAs(victim, [&](StepPipe&) {
            LogCapture log;
            Shm shm;
            Event event;
            const int made = shm.Create(16, name, 0, 1) + event.Create(1, 0, name);
            if (expected.empty()) return made == 2 && log.Texts().empty() ? 0 : 1;
            if (made != 0) return 2;
            return log.Texts().find(place) != std::string::npos &&
                           log.Texts().find(expected) != std::string::npos
                       ? 0
                       : 3;
        });
    };

    auto touchAsOther = [&](const std::string& path) {
        return RunAs(other, [&](StepPipe&) {
            int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            return fd >= 0 && close(fd) == 0 ? 0 : 1;
        });
    };
    // Names beside the folder, such as a registry flat in /dev/shm, are nobody's business.
    const std::string flatRegistry = place + ".registry";
    ASSERT_EQ(0, touchAsOther(flatRegistry));
    EXPECT_EQ(0, createAsVictim(""));
    ASSERT_EQ(0, unlink(flatRegistry.c_str()));
    std::filesystem::remove_all(place);

    ASSERT_EQ(0, touchAsOther(place));
    EXPECT_EQ(0, createAsVictim("is not a folder but a file of user " + std::to_string(other)));
    ASSERT_EQ(0, unlink(place.c_str()));

    ASSERT_EQ(0, RunAs(other, [&](StepPipe&) {
                  return mkdir(place.c_str(), 0700) == 0 && chmod(place.c_str(), 0777) == 0 ? 0 : 1;
              }));
    EXPECT_EQ(0, createAsVictim("belongs to user " + std::to_string(other)));
    ASSERT_EQ(0, rmdir(place.c_str()));

    // The victim's own folder: the other user can neither look in nor make a name there, and
    // its objects of the same name are its own.
    ForkedChild holder([&](StepPipe& link) {
        if (setresgid(victim, victim, victim) != 0 || setresuid(victim, victim, victim) != 0)
            return 90;
        Shm shm;
        if (!shm.Create(16, name, 0, 1)) return 1;
        link.Tell('h');
        link.Await('-');
        return 0;
    });
    ASSERT_TRUE(holder.Await('h'));
    const std::string file =
        place + "/" + NamedObject::SystemName(NamedObject::KindShm, name.c_str());
    EXPECT_EQ(0, access(file.c_str(), F_OK)) << file;
    EXPECT_EQ(0, RunAs(other, [&](StepPipe&) {
                  if (open(file.c_str(), O_RDWR) >= 0 || errno != EACCES) return 1;
                  if (open((place + "/planted").c_str(), O_CREAT | O_WRONLY, 0600) >= 0) return 2;
                  Shm own;
                  if (own.Open(name, 0)) return 3;
                  return own.Create(16, name, 0, 1) ? 0 : 4;
              }));
    holder.Tell('q');
    EXPECT_EQ(0, holder.Join());
}

}  // namespace
}  // namespace Vorn
