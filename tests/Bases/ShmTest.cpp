/*
 * Checks named shared memory: its contents and size, what it refuses, and above all how long a
 * block lives. Forked children act as other holders; they exchange single letters with the parent
 * to fix the order of steps and report through their exit code. A child forked before the block is
 * made has to open it by name, while one forked afterwards inherits the open handle. Several tests
 * finally ask the system whether the object behind the name still exists.
 */
#include "Bases/Shm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BasesTesting.h"

namespace Vorn {
namespace {

using Testing::ForkedChild;
using Testing::StepPipe;
using Testing::SystemObjectExists;
using Testing::UniqueName;

bool AllZero(const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(ShmTest, BlockIsZeroFilledSharedByEveryHandleAndKeepsItsSize) {
    const std::wstring name = UniqueName(L"block");
    // 12293 bytes, deliberately no multiple of 4096, so a size rounded up to such a multiple would
    // be noticed.
    const uint64 size = 3 * 4096 + 5;
    // Another process, forked before the block exists: it sees the bytes and writes back.
    ForkedChild child([&](StepPipe& link) {
        // The go-ahead comes only after the parent has written its bytes through both mappings; an
        // earlier look could find no block or zeros.
        if (!link.Await('g')) return 9;
        Shm shm;
        if (!shm.Open(name, 0)) return 1;
        // Each failure returns its own number, so the result of Join tells which check went wrong.
        if (shm.GetSize() != size) return 2;
        unsigned char* bytes = static_cast<unsigned char*>(shm.Map());
        if (bytes == nullptr) return 3;
        if (bytes[0] != 0x11 || bytes[1] != 0x33 || bytes[size - 1] != 0x22) return 4;
        bytes[2] = 0x44;
        shm.Unmap(bytes);
        return 0;
    });
    Shm made;
    ASSERT_EQ(1, made.Create(size, name, 0, 1));
    EXPECT_EQ(size, made.GetSize());
    unsigned char* first = static_cast<unsigned char*>(made.Map());
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(AllZero(first, size));
    first[0] = 0x11;
    first[size - 1] = 0x22;

    // Another handle of this process: its own address, the same bytes.
    Shm opened;
    ASSERT_EQ(1, opened.Open(name, 0));
    EXPECT_EQ(size, opened.GetSize());
    unsigned char* second = static_cast<unsigned char*>(opened.Map());
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(0x22, second[size - 1]);
    second[1] = 0x33;
    EXPECT_EQ(0x33, first[1]);

    // Create joins and the block keeps its own size; a block smaller than asked is refused.
    Shm joined;
    // 100 is less than the 12293 bytes of the block, so this joins; the 12294 asked for below is
    // more than it has.
    ASSERT_EQ(1, joined.Create(100, name, 0, 1));
    EXPECT_EQ(size, joined.GetSize());
    Shm tooSmall;
    EXPECT_EQ(0, tooSmall.Create(size + 1, name, 0, 1));
    EXPECT_EQ(0, tooSmall.IsOpened());

    child.Tell('g');
    EXPECT_EQ(0, child.Join());
    EXPECT_EQ(0x44, first[2]);

    made.Unmap(first);
    opened.Unmap(second);
    // `joined` never mapped the block, yet its open handle alone keeps the object in the system.
    // The name goes away when that last handle closes.
    made.Close();
    opened.Close();
    EXPECT_TRUE(SystemObjectExists(NamedObject::KindShm, name));
    joined.Close();
    EXPECT_FALSE(SystemObjectExists(NamedObject::KindShm, name));
    EXPECT_EQ(0, opened.Open(name, 0));
}

TEST(ShmTest, RefusesWhatItCannotServe) {
    const std::wstring name = UniqueName(L"refused");
    Shm shm;
    EXPECT_EQ(0, shm.Open(name, 0)) << "nobody holds the name";
    EXPECT_EQ(0, shm.Create(0, name, 0, 1)) << "an empty block";
    EXPECT_EQ(0, shm.Create(16, name, 1, 1)) << "read-only";
    EXPECT_EQ(0, shm.Create(16, static_cast<const wchar_t*>(nullptr), 0, 1)) << "no name";
    EXPECT_EQ(0, shm.Create(16, L"", 0, 1)) << "an empty name";
    // So close to 2^64 that adding or rounding up by more than 100 would wrap to a small size.
    EXPECT_EQ(0, shm.Create(~0ull - 100, name, 0, 1)) << "a size past every limit";
    // 2^50 bytes is an ordinary number without overflow, so the refusal has to come from reserving
    // the space.
    EXPECT_EQ(0, shm.Create(1ull << 50, name, 0, 1)) << "more than the file system holds";
    EXPECT_EQ(0, shm.IsOpened());
    EXPECT_EQ(0u, shm.GetSize());
    EXPECT_EQ(nullptr, shm.Map());
    shm.Unmap(nullptr);
    // The failed attempts must not leave an object behind under the name.
    EXPECT_FALSE(SystemObjectExists(NamedObject::KindShm, name));
}

TEST(ShmTest, UnmapTakesOnlyAddressesThatMapGave) {
    Shm shm;
    ASSERT_EQ(1, shm.Create(64, UniqueName(L"unmap"), 0, 1));
    unsigned char* bytes = static_cast<unsigned char*>(shm.Map());
    ASSERT_NE(nullptr, bytes);
    // Lies inside the mapping but is not its start, so it is ignored; had it unmapped the page,
    // the write below would crash.
    shm.Unmap(bytes + 8);
    bytes[0] = 1;  // still mapped
    shm.Unmap(bytes);
    // The address is no longer a mapping of this block, so a second Unmap does nothing.
    shm.Unmap(bytes);
}

TEST(ShmTest, BlockOfAKilledLastHolderCountsAsGone) {
    const std::wstring name = UniqueName(L"killed holder");
    // Runs in a child: makes the block, fills it so that leftover bytes could not pass for zeros,
    // and reports. The '-' is never sent, so the child still holds the block when it is killed,
    // and no destructor cleans up.
    auto holder = [&](StepPipe& link) {
        Shm shm;
        if (!shm.Create(256, name, 0, 1)) return 1;
        unsigned char* bytes = static_cast<unsigned char*>(shm.Map());
        if (bytes == nullptr) return 2;
        std::memset(bytes, 0xAB, 256);
        link.Tell('h');
        link.Await('-');
        return 3;
    };

    // A Create after the death makes the block anew, zero-filled.
    {
        ForkedChild child(holder);
        ASSERT_TRUE(child.Await('h'));
        child.Kill();
        Shm shm;
        // Joining the leftover block would also return 1; the zero check below tells a new block
        // from the old one.
        ASSERT_EQ(1, shm.Create(256, name, 0, 1));
        void* bytes = shm.Map();
        ASSERT_NE(nullptr, bytes);
        EXPECT_TRUE(AllZero(bytes, 256));
        shm.Unmap(bytes);
    }
    EXPECT_FALSE(SystemObjectExists(NamedObject::KindShm, name));

    // An Open after the death fails, and removes what the dead holder left.
    {
        // A fresh holder leaves a second abandoned block, because the Create above has already
        // replaced and dropped the first.
        ForkedChild child(holder);
        ASSERT_TRUE(child.Await('h'));
        child.Kill();
        Shm shm;
        EXPECT_EQ(0, shm.Open(name, 0));
        EXPECT_FALSE(SystemObjectExists(NamedObject::KindShm, name));
    }
}

TEST(ShmTest, BlockLivesWhileAnyHolderLives) {
    const std::wstring name = UniqueName(L"survivor");
    // Both forked before the block exists, so that each opens it afresh.
    ForkedChild writer([&](StepPipe& link) {
        if (!link.Await('g')) return 9;
        Shm shm;
        if (!shm.Open(name, 0)) return 1;
        unsigned char* bytes = static_cast<unsigned char*>(shm.Map());
        if (bytes == nullptr) return 2;
        bytes[0] = 0x5A;
        link.Tell('w');
        link.Await('-');
        return 3;
    });
    ForkedChild reader([&](StepPipe& link) {
        if (!link.Await('g')) return 9;
        Shm shm;
        if (!shm.Open(name, 0)) return 1;
        unsigned char* bytes = static_cast<unsigned char*>(shm.Map());
        // Exit code 0 needs the byte the killed writer left, which proves that this is still the
        // same block and not a new one.
        return bytes != nullptr && bytes[0] == 0x5A ? 0 : 2;
    });
    Shm mine;
    ASSERT_EQ(1, mine.Create(64, name, 0, 1));
    writer.Tell('g');
    ASSERT_TRUE(writer.Await('w'));
    // From here until the reader opens the block, `mine` is its only holder, so the death of one
    // holder must not count as the death of all.
    writer.Kill();
    reader.Tell('g');
    EXPECT_EQ(0, reader.Join());
    mine.Close();
    EXPECT_FALSE(SystemObjectExists(NamedObject::KindShm, name));
}

// A forked child inherits its parent's descriptors; dropping its copy of a block must not drop
// the parent's hold.
TEST(ShmTest, ForkedChildDroppingAnInheritedHandleLeavesTheParentsHold) {
    const std::wstring name = UniqueName(L"inherited");
    // Forked before `mine` is created, so it has no inherited handle and can succeed only by
    // finding the block by name.
    ForkedChild opener([&](StepPipe& link) {
        Shm shm;
        return link.Await('g') && shm.Open(name, 0) ? 0 : 1;
    });
    Shm mine;
    ASSERT_EQ(1, mine.Create(64, name, 0, 1));

    ForkedChild dropper([&](StepPipe&) {
        if (!mine.IsOpened()) return 1;
        // Closes the child's copy of the object. The parent's `mine` stays open, but a hold shared
        // between both processes would be lost here.
        mine.Close();
        return 0;
    });
    EXPECT_EQ(0, dropper.Join());

    opener.Tell('g');
    EXPECT_EQ(0, opener.Join());
    EXPECT_TRUE(SystemObjectExists(NamedObject::KindShm, name));
    mine.Close();
    EXPECT_FALSE(SystemObjectExists(NamedObject::KindShm, name));
}

// The forked child's inherited handle is a hold of its own: it keeps the block after the parent
// dropped its handle, and its exit drops it.
TEST(ShmTest, InheritedHandleHoldsTheBlockAfterTheParentDroppedIt) {
    const std::wstring name = UniqueName(L"heir");
    ForkedChild opener([&](StepPipe& link) {
        Shm shm;
        return link.Await('g') && shm.Open(name, 0) ? 0 : 1;
    });
    Shm mine;
    ASSERT_EQ(1, mine.Create(64, name, 0, 1));
    // Forked after Create, so `mine` is open in the child as well. It waits for 'q' and thereby
    // keeps its hold while the parent closes and the opener tries the name.
    ForkedChild heir([&](StepPipe& link) {
        link.Tell('i');
        return link.Await('q') && mine.IsOpened() ? 0 : 1;
    });
    ASSERT_TRUE(heir.Await('i'));
    mine.Close();

    opener.Tell('g');
    EXPECT_EQ(0, opener.Join());
    heir.Tell('q');
    EXPECT_EQ(0, heir.Join());
    // With the heir gone nobody holds the block, so the name can no longer be opened.
    EXPECT_EQ(0, mine.Open(name, 0));
    EXPECT_FALSE(SystemObjectExists(NamedObject::KindShm, name));
}

}  // namespace
}  // namespace Vorn
