#include "Bases/SerialDevice.h"

#include "Bases/Text.h"

namespace Vorn {

namespace {

// The prefix of the system's device names.
const char* const DevicePrefix = "\\\\.\\";

}  // namespace

std::string SerialDevicePath(const std::wstring& portText) {
    std::string name = tcs_to_mbs(portText);
    if (name.compare(0, 4, DevicePrefix) == 0) name.erase(0, 4);
    return DevicePrefix + name;
}

// "\\.\COM" and a port number without leading zeros, the letters in either case.
std::wstring SerialDeviceRefusal(const std::string& device) {
    const std::string name = device.compare(0, 4, DevicePrefix) == 0 ? device.substr(4) : "";
    bool port = name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
                (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
                name[3] != '0';
    for (size_t i = 3; port && i < name.size(); ++i) port = name[i] >= '0' && name[i] <= '9';
    return port ? std::wstring() : L"not a COM port";
}

}  // namespace Vorn
