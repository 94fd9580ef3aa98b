#include <windows.h>

#include "SerialDevice.h"

namespace vorncat {

namespace {

const char* const DevicePrefix = "\\\\.\\";

}  // namespace

std::string SerialDevicePath(const std::string& port) {
    return port.compare(0, 4, DevicePrefix) == 0 ? port : DevicePrefix + port;
}

// The system's device names (COM3, COM10) are known to QueryDosDevice whether or not a program
// has the port open.
bool SerialDeviceExists(const std::string& devicePath) {
    const std::string name =
        devicePath.compare(0, 4, DevicePrefix) == 0 ? devicePath.substr(4) : devicePath;
    char target[1024];
    return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

}  // namespace vorncat
