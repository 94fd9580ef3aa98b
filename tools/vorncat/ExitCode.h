#pragma once

namespace vorncat {

// What the process tells its caller. --help lists them; scripts and tests rely on the numbers.
enum ExitCode {
    ExitSuccess = 0,       // the session ran and ended as asked, or the demo passed
    ExitFailed = 1,        // a failure: a port in use, a missing device, a demo row that failed
    ExitUsage = 2,         // a bad option or URL
    ExitRefused = 3,       // nobody takes the connection at that address
    ExitTimedOut = 4,      // --timeout passed before the session ended
    ExitInterrupted = 130  // SIGINT or SIGTERM
};

}  // namespace vorncat
