/*
 * Checks that a serial session option gives back its six settings exactly as set, and that copy
 * construction and assignment carry them over. Expected numbers are written as one Values, which
 * ExpectValues compares with the getters' results field by field.
 */
#include "Platform/ComService/ComSerialPortSessionOption.h"

#include <gtest/gtest.h>

namespace Vorn {
namespace {

// Filled by position, so the order here must match the braces in Read and in the tests: in {0, 0,
// 0, 0, 0, 8} the 8 is the character size.
struct Values {
    uint64 bufferSize;
    unsigned int bauRate;
    unsigned char flowControl, parity, stopBits, characterSize;
};

Values Read(ComSerialPortSessionOption& option) {
    return {option.GetBufferSize(), option.GetBauRate(),  option.GetFlowControl(),
            option.GetParity(),     option.GetStopBits(), option.GetCharacterSize()};
}

void ExpectValues(const Values& expected, ComSerialPortSessionOption& option) {
    const Values actual = Read(option);
    EXPECT_EQ(expected.bufferSize, actual.bufferSize);
    EXPECT_EQ(expected.bauRate, actual.bauRate);
    EXPECT_EQ(expected.flowControl, actual.flowControl);
    EXPECT_EQ(expected.parity, actual.parity);
    EXPECT_EQ(expected.stopBits, actual.stopBits);
    EXPECT_EQ(expected.characterSize, actual.characterSize);
}

TEST(ComSerialPortSessionOptionTest, DefaultsAreNoRateEightDataBitsAndNothingElse) {
    ComSerialPortSessionOption option;
    ExpectValues({0, 0, 0, 0, 0, 8}, option);
}

// Values outside the meaningful codes are stored as they are; the session decides what they mean.
TEST(ComSerialPortSessionOptionTest, StoresEveryValueAndCopiesCarryAllSix) {
    // Six different values, none equal to its default, so a swapped or skipped field shows.
    const Values set = {1048576, 115200, 7, 200, 3, 9};
    ComSerialPortSessionOption option;
    option.SetBufferSize(set.bufferSize);
    option.SetBauRate(set.bauRate);
    option.SetFlowControl(set.flowControl);
    option.SetParity(set.parity);
    option.SetStopBits(set.stopBits);
    option.SetCharacterSize(set.characterSize);
    ExpectValues(set, option);

    ComSerialPortSessionOption copy(option);
    ExpectValues(set, copy);
    // Starts from the defaults, so the values can only arrive through the assignment.
    ComSerialPortSessionOption assigned;
    ComSerialPortSessionOption& result = (assigned = option);
    EXPECT_EQ(&assigned, &result);
    ExpectValues(set, assigned);
}

}  // namespace
}  // namespace Vorn
