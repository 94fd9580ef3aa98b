#include "Bases/SerialDevice.h"

#include <filesystem>
#include <system_error>

#include "Bases/Text.h"

namespace Vorn {

std::string SerialDevicePath(const std::wstring& portText) {
    const std::string path = tcs_to_mbs(portText);
    return !path.empty() && path[0] == '/' ? path : "/dev/" + path;
}

// The serial port's own open then refuses a descriptor that is no terminal, which also covers a
// name that was swapped for something else after this check.
std::wstring SerialDeviceRefusal(const std::string& device) {
    std::error_code error;
    if (std::filesystem::is_character_file(device, error)) return std::wstring();
    return std::filesystem::exists(device, error) ? L"not a character device" : L"no such device";
}

}  // namespace Vorn
