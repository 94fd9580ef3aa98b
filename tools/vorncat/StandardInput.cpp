/*
 * Waits for input with poll before each read, so a quiet input holds the caller no longer than its
 * wait.
 */
#include "StandardInput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vorncat {

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

long ReadStandardInput(unsigned char* buffer, std::size_t size, int waitMs) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, waitMs) <= 0) return -1;
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
    // Any other read error counts as the end of the input.
    return got < 0 ? 0 : static_cast<long>(got);
}

}  // namespace vorncat
