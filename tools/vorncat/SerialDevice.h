#pragma once

#include <string>

namespace vorncat {

// The device that a serial URL's port names, as the library opens it: on Linux the path itself
// when it begins with '/', otherwise under /dev/; on Windows \\.\COMn for COMn or \\.\COMn.
std::string SerialDevicePath(const std::string& port);

// Whether the device is there, so that a missing one is named before the library tries it.
bool SerialDeviceExists(const std::string& devicePath);

}  // namespace vorncat
