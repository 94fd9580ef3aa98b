/*
 * Stores the line settings of a serial port as raw numbers, without checking or translating them;
 * their meaning is applied when a session opens the port.
 */
#include "Platform/ComService/ComSerialPortSessionOption.h"

namespace Vorn {

// Not usable as it stands: a rate must be set before connecting.
ComSerialPortSessionOption::ComSerialPortSessionOption()
    : bauRate(0), flowControl(0), parity(0), stopBits(0), characterSize(8) {}

ComSerialPortSessionOption::ComSerialPortSessionOption(const ComSerialPortSessionOption& other) =
    default;

ComSerialPortSessionOption& ComSerialPortSessionOption::operator=(
    const ComSerialPortSessionOption& other) = default;

unsigned int ComSerialPortSessionOption::GetBauRate() { return bauRate; }
void ComSerialPortSessionOption::SetBauRate(unsigned int rate) { bauRate = rate; }

unsigned char ComSerialPortSessionOption::GetFlowControl() { return flowControl; }
void ComSerialPortSessionOption::SetFlowControl(unsigned char code) { flowControl = code; }

// Returns the stored code, not its effect: 9 reads back as 9 although the port then uses no
// parity.
unsigned char ComSerialPortSessionOption::GetParity() { return parity; }
void ComSerialPortSessionOption::SetParity(unsigned char code) { parity = code; }

unsigned char ComSerialPortSessionOption::GetStopBits() { return stopBits; }
// A code, not a count: 1 means one and a half stop bits, and a single one is 0.
void ComSerialPortSessionOption::SetStopBits(unsigned char code) { stopBits = code; }

unsigned char ComSerialPortSessionOption::GetCharacterSize() { return characterSize; }
// Here the number is the bit count itself, so 7 means seven data bits.
void ComSerialPortSessionOption::SetCharacterSize(unsigned char size) { characterSize = size; }

}  // namespace Vorn
