#pragma once

#include <string>

namespace Vorn {

// The device that a serial port's text names, as the system opens it. Linux: a text that begins
// with '/' is the path itself, any other is found under /dev/ (ttyS0, ttyUSB0, pts/3). Windows:
// "COM3" and "\\.\COM10" alike become "\\.\COMn", the only form that also reaches the ports past
// COM9.
std::string SerialDevicePath(const std::wstring& portText);

// Empty when the device may be opened as a serial port, otherwise why not. Opening a file, a
// folder or a pipe may have effects of its own: Linux opens only a character device, Windows only
// a COM port.
std::wstring SerialDeviceRefusal(const std::string& device);

}  // namespace Vorn
