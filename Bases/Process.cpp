#include "Bases/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace Vorn {

namespace {

// The state letter of /proc/<pid>/stat, which follows the last ')' (the command name may hold
// any character, ')' included); 0 when it cannot be read.
char ProcessState(unsigned int processId) {
    const std::string path = "/proc/" + std::to_string(processId) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    char text[1024];
    const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[length] = 0;
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ') return 0;
    return close[2];
}

}  // namespace

unsigned int GetProcessId() { return static_cast<unsigned int>(::getpid()); }

int IsExistProcess(unsigned int processId) {
    if (processId == 0) return 0;
    const pid_t pid = static_cast<pid_t>(processId);
    if (pid <= 0) return 0;
    if (::kill(pid, 0) != 0 && errno != EPERM) return 0;
    // kill() answers yes for a zombie, which is gone for every purpose of ours.
    const char state = ProcessState(processId);
    return state == 'Z' || state == 'X' ? 0 : 1;
}

}  // namespace Vorn
