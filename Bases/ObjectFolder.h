#pragma once

#include <string>

namespace Vorn {

// The folder that holds the named objects of the process's effective user: a place where only
// that user can make names, so that another user can neither take a name first nor get in.
//
// It is <runtimeRoot>/<euid>/vorn when the user's runtime folder <runtimeRoot>/<euid> exists (the
// folder the login manager keeps for a user with a session, which $XDG_RUNTIME_DIR names there),
// otherwise <sharedRoot>/vorn.<euid>. The runtime folder is found by its place, never through
// $XDG_RUNTIME_DIR: processes of one user may run with the variable and without it (services,
// cron jobs, su), and it may name some other folder; each would keep its objects where the other
// never looks.
//
// The runtime folder and the objects' folder must each be a folder (no symbolic link) that the
// user owns and that grants nothing to group or others; the objects' folder is made with mode
// 0700 when it is missing. Anything else is refused.
//
// Returns the objects' folder open (O_DIRECTORY, close-on-exec) and its path in *path, or -1 with
// the reason in *refusal. Thread-safe; allocates.
int OpenObjectFolder(const std::string& runtimeRoot, const std::string& sharedRoot,
                     std::string* path, std::string* refusal);

// The roots the library uses.
extern const char* const RuntimeFoldersRoot;  // "/run/user"
extern const char* const SharedMemoryRoot;    // "/dev/shm"

}  // namespace Vorn
