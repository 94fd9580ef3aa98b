// The rights of the named kernel objects on Windows: what the library makes admits only the
// user, and a name already taken by an object with other rights is refused, never joined.

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/NamedObject.h"
#include "Bases/Process.h"
#include "Bases/Shm.h"
#include "Bases/Text.h"
#include "LogCapture.h"

namespace Vorn {
namespace {

// The process id keeps test runs that overlap from meeting in one name, and the suffix keeps the
// objects of one run apart.
std::wstring UniqueName(const std::wstring& what) {
    return L"kernel rights test " + std::to_wstring(GetProcessId()) + L" " + what;
}

// The system's name of the object that stands for this kind and name.
std::wstring KernelName(NamedObject::Kind kind, const std::wstring& name) {
    // Joins folder path, dot and system name, giving Local\vorn.<user's SID>.<system name>, so the
    // tests can reach the object through the Windows API directly.
    return mbs_to_tcs(NamedObject::FolderPath() + "." +
                      NamedObject::SystemName(kind, name.c_str()));
}

// The owner and the DACL of an object as SDDL text.
std::wstring Rights(HANDLE handle) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return L"unreadable";
    // Stays null if the conversion fails; the result is then empty, which, like "unreadable",
    // cannot equal the expected text. Both the text and the descriptor were allocated by the
    // system for the caller and are released with LocalFree.
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         OWNER_SECURITY_INFORMATION |
                                                             DACL_SECURITY_INFORMATION,
                                                         &text, nullptr);
    std::wstring rights = text != nullptr ? text : L"";
    LocalFree(text);
    LocalFree(descriptor);
    return rights;
}

TEST(KernelObjectRightsTest, WhatTheLibraryMakesIsOwnedByTheUserAndAdmitsOnlyTheUser) {
    const std::wstring name = UniqueName(L"own");
    Shm block;
    ASSERT_TRUE(block.Create(4096, name, 0, 1));
    // READ_CONTROL is the right needed to read an object's owner and DACL.
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE,
                                      KernelName(NamedObject::KindShm, name).c_str());
    ASSERT_NE(nullptr, mapping);
    // The prefix has 5 + 1 + 4 + 1 = 11 characters, so what remains is the user's SID.
    const std::wstring sid = mbs_to_tcs(NamedObject::FolderPath().substr(11));  // "Local\vorn."
    // The user is owner, the DACL is protected from inheritance (P), and its single entry allows
    // (A) the user everything (GA). The comparison is exact, so an entry for anyone else would
    // fail it.
    EXPECT_EQ(L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")", Rights(mapping));
    CloseHandle(mapping);
}

TEST(KernelObjectRightsTest, ANameTakenByAnObjectWithOtherRightsIsRefusedAndLogged) {
    struct Squatter {
        const char* what;
        NamedObject::Kind kind;
        const char* logged;
        HANDLE (*make)(SECURITY_ATTRIBUTES* security, const wchar_t* name);
    };
    const Squatter squatters[] = {
        {"a block open to everybody", NamedObject::KindShm, "is not this user's own object",
         [](SECURITY_ATTRIBUTES* security, const wchar_t* name) {
             // At 65536 bytes it is larger than the 4096 asked for below, so its size gives no
             // ground for refusal.
             return CreateFileMappingW(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0, 65536,
                                       name);
         }},
        {"an event where a mutex's block belongs", NamedObject::KindMutex, "system error",
         [](SECURITY_ATTRIBUTES* security, const wchar_t* name) {
             // Windows keeps events and file mappings in one namespace, so this event occupies the
             // name and a mapping can be neither made nor opened under it.
             return CreateEventW(security, TRUE, FALSE, name);
         }},
    };
    PSECURITY_DESCRIPTOR everybody = nullptr;
    // Allows everything (GA) to Everyone (WD).
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;WD)",
                                                                     SDDL_REVISION_1, &everybody,
                                                                     nullptr));
    SECURITY_ATTRIBUTES security = {sizeof security, everybody, FALSE};
    for (const Squatter& squatter : squatters) {
        SCOPED_TRACE(squatter.what);
        const std::wstring name = UniqueName(mbs_to_tcs(squatter.what));
        // Takes the name before the library tries it. The handle stays open until both attempts
        // are over, because the name would vanish with the last handle.
        HANDLE taken = squatter.make(&security, KernelName(squatter.kind, name).c_str());
        ASSERT_NE(nullptr, taken);
        VornTest::LogCapture log;
        if (squatter.kind == NamedObject::KindShm) {
            Shm made, opened;
            EXPECT_FALSE(made.Create(4096, name, 0, 1));
            EXPECT_FALSE(opened.Open(name, 0));
        } else {
            Mutex made, opened;
            EXPECT_FALSE(made.Create(name));
            EXPECT_FALSE(opened.Open(name));
        }
        // The log covers both attempts, so a message from either of them is enough.
        EXPECT_NE(std::string::npos, log.Texts().find(squatter.logged)) << log.Texts();
        CloseHandle(taken);
    }
    LocalFree(everybody);
}

}  // namespace
}  // namespace Vorn
