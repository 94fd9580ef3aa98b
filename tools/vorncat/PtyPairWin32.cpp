#include "PtyPair.h"

namespace vorncat {

// Windows has no pseudo-terminals: a serial line there needs a real port with a loopback plug.
PtyPair::~PtyPair() = default;

bool PtyPair::Available() { return false; }

bool PtyPair::Open(std::string& error) {
    error = "no pseudo-terminals on this system";
    return false;
}

void PtyPair::StartEcho() {}

void PtyPair::Close() {}

void PtyPair::Echo() {}

}  // namespace vorncat
