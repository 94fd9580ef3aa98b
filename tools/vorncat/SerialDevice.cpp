/*
 * Turns a port name into a device path, ttyS0 into /dev/ttyS0, and looks it up without opening it.
 */
#include "SerialDevice.h"

#include <sys/stat.h>

namespace vorncat {

std::string SerialDevicePath(const std::string& port) {
    return !port.empty() && port[0] == '/' ? port : "/dev/" + port;
}

bool SerialDeviceExists(const std::string& devicePath) {
    struct stat info;
    return ::stat(devicePath.c_str(), &info) == 0;
}

}  // namespace vorncat
