#pragma once

#include "Platform/ComService/ComSessionOption.h"

namespace Vorn {

// Option of a serial-port ("serial://") connect: the line settings of the port beside the
// receive buffer size of the base. The session copies the settings during Connect, so the option
// may be changed or destroyed once Connect has returned. No member validates its argument; the
// session refuses what the port cannot take when it opens the port.
class VORN_COMSERVICE_API ComSerialPortSessionOption : public ComSessionOption {
public:
    // Baud rate 0 (which a serial connect refuses with 104: set one), no flow control, no parity,
    // one stop bit, 8 data bits, buffer size 0.
    ComSerialPortSessionOption();
    ComSerialPortSessionOption(const ComSerialPortSessionOption& other);
    ComSerialPortSessionOption& operator=(const ComSerialPortSessionOption& other);

    // Bits per second, given to the port unchanged.
    unsigned int GetBauRate();
    void SetBauRate(unsigned int rate);
    // 0 none, 1 software (XON/XOFF), 2 hardware (RTS/CTS); any other code means none.
    unsigned char GetFlowControl();
    void SetFlowControl(unsigned char code);
    // 0 none, 1 odd, 2 even; any other code means none.
    unsigned char GetParity();
    void SetParity(unsigned char code);
    // 0 one, 1 one and a half, 2 two; any other code means one.
    unsigned char GetStopBits();
    void SetStopBits(unsigned char code);
    // Data bits per character; the port takes 5 to 8.
    unsigned char GetCharacterSize();
    void SetCharacterSize(unsigned char size);

private:
    unsigned int bauRate;
    unsigned char flowControl;
    unsigned char parity;
    unsigned char stopBits;
    unsigned char characterSize;
};

}  // namespace Vorn
