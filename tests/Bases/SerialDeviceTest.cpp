/*
 * Checks how a port text becomes a device path on the system the tests run on, and that paths
 * which are not ports are refused. One table per system feeds a single loop, which passes the
 * resulting path on to the refusal check.
 */
#include "Bases/SerialDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bases/Text.h"
#include "TestPlatform.h"

namespace Vorn {
namespace {

struct Case {
    const wchar_t* portText;
    const char* device;
    bool mayOpenByName;  // refused whatever is there, when false
};

// The port texts of each system and the devices they name.
std::vector<Case> Cases() {
    // A text that already has the device prefix is kept as it is; otherwise the prefix is added,
    // with the letter case unchanged.
    if (VornTest::OnWindows) {
        return {{L"COM3", "\\\\.\\COM3", true},          {L"com10", "\\\\.\\com10", true},
                {L"\\\\.\\COM10", "\\\\.\\COM10", true}, {L"COM", "\\\\.\\COM", false},
                {L"COM03", "\\\\.\\COM03", false},       {L"pipe\\x", "\\\\.\\pipe\\x", false},
                {L"C:\\file", "\\\\.\\C:\\file", false}};
    }
    return {{L"ttyS0", "/dev/ttyS0", true},
            {L"pts/3", "/dev/pts/3", true},
            {L"/dev/ttyUSB0", "/dev/ttyUSB0", true},
            {L"/tmp", "/tmp", false}};
}

TEST(SerialDeviceTest, PortTextsNameTheSystemsDevicesAndOnlyPortsMayBeOpened) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(tcs_to_mbs(c.portText));
        const std::string device = SerialDevicePath(c.portText);
        EXPECT_EQ(c.device, device);
        if (!c.mayOpenByName) {
            // An empty text means no refusal. Rows marked true are not asked, so the test does not
            // depend on which ports the machine has.
            EXPECT_NE(L"", SerialDeviceRefusal(device));
        }
    }
}

}  // namespace
}  // namespace Vorn
