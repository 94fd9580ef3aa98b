/*
 * Fills the library's option once from the parsed arguments; the pointer from Get lives as long as
 * this object.
 */
#include "SerialOption.h"

namespace vorncat {

SerialOption::SerialOption(const Args& args) {
    option.SetBauRate(args.baud);
    option.SetCharacterSize(args.dataBits);
    option.SetParity(args.parity);
    option.SetStopBits(args.stopBits);
    option.SetFlowControl(args.flow);
}

}  // namespace vorncat
