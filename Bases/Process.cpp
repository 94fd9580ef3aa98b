#include "Bases/Process.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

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

// Whether a thread other than the first one is still listed for the process.
bool HasOtherThreads(unsigned int processId) {
    const std::string path = "/proc/" + std::to_string(processId) + "/task";
    DIR* tasks = ::opendir(path.c_str());
    if (tasks == nullptr) return false;
    const std::string first = std::to_string(processId);
    bool found = false;
    while (dirent* entry = ::readdir(tasks)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != first) {
            found = true;
            break;
        }
    }
    ::closedir(tasks);
    return found;
}

// Whether /proc/locks lists a lock taken by the process. A line reads "N: [-> ]CLASS MODE ACCESS
// PID ...", "->" marking a waiter. The file is produced a page per read, and locks that come and
// go between two reads shift the lines after them, so that one scan may miss a line: a lock
// counts as gone only when two scans in a row do not find it.
bool ListsLocks(unsigned int processId) {
    std::FILE* file = std::fopen("/proc/locks", "r");
    if (file == nullptr) return false;
    const std::string pid = std::to_string(processId);
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
        char* save = nullptr;
        char* field = strtok_r(line, " \t\n", &save);
        int index = 0;
        while (field != nullptr && index < 5) {
            if (std::strcmp(field, "->") != 0) ++index;
            if (index == 5) found = pid == field;
            field = strtok_r(nullptr, " \t\n", &save);
        }
    }
    std::fclose(file);
    return found;
}

bool HoldsLocks(unsigned int processId) { return ListsLocks(processId) || ListsLocks(processId); }

// The id cached per thread: the system call costs more than a whole uncontended lock. A forked
// child's one thread has an id of its own, so the cache of the thread that forked is cleared.
thread_local unsigned int cachedThreadId = 0;

void ForgetThreadId() { cachedThreadId = 0; }

}  // namespace

// Thread ids never exceed the kernel's limit on pid_max.
const unsigned int LargestThreadId = 4194304;

unsigned int GetThreadId() {
    if (cachedThreadId == 0) {
        static std::once_flag once;
        std::call_once(once, [] { pthread_atfork(nullptr, nullptr, ForgetThreadId); });
        cachedThreadId = static_cast<unsigned int>(gettid());
    }
    return cachedThreadId;
}

int IsThreadIdInUse(unsigned int threadId) {
    const pid_t tid = static_cast<pid_t>(threadId);
    if (tid <= 0) return 0;
    return ::kill(tid, 0) == 0 || errno != ESRCH ? 1 : 0;
}

unsigned int GetProcessId() { return static_cast<unsigned int>(::getpid()); }

int IsExistProcess(unsigned int processId) {
    if (processId == 0) return 0;
    const pid_t pid = static_cast<pid_t>(processId);
    if (pid <= 0) return 0;
    if (::kill(pid, 0) != 0 && errno != EPERM) return 0;
    // kill() answers yes for a zombie, which is gone for every purpose of ours. The first thread
    // shows as a zombie as soon as it ends, though, while the others may still run and hold the
    // process's descriptors and locks (a process killed by a signal ends its threads one by one):
    // the process is gone only once they have all ended.
    const char state = ProcessState(processId);
    if (state != 'Z' && state != 'X') return 1;
    return HasOtherThreads(processId) ? 1 : 0;
}

int IsExistThread(unsigned int threadId) {
    const pid_t tid = static_cast<pid_t>(threadId);
    if (tid <= 0) return 0;
    if (::kill(tid, 0) != 0 && errno != EPERM) return 0;
    // /proc/<tid> answers for every thread, although only first threads are listed there.
    const char state = ProcessState(threadId);
    return state != 'Z' && state != 'X' ? 1 : 0;
}

int WaitProcessLocksReleased(unsigned int processId, unsigned int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (!HoldsLocks(processId)) return 1;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ProcessWatch::ProcessWatch() : processId_(0), handle_(NoHandle) {}

ProcessWatch::~ProcessWatch() { Close(); }

// A process descriptor is readable once the process has ended with all of its threads, which is
// what IsExistProcess calls gone; it is close-on-exec. A system without it (before Linux 5.3, or
// a filter that refuses the call) leaves the watch without a handle.
int ProcessWatch::Open(unsigned int processId) {
    Close();
    if (IsExistProcess(processId) == 0) return 0;
    processId_ = processId;
#ifdef SYS_pidfd_open
    const long descriptor = ::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
    if (descriptor >= 0) handle_ = static_cast<std::intptr_t>(descriptor);
#endif
    return IsAlive();
}

void ProcessWatch::Close() {
    if (handle_ != NoHandle) ::close(static_cast<int>(handle_));
    handle_ = NoHandle;
    processId_ = 0;
}

int ProcessWatch::IsAlive() {
    if (processId_ == 0) return 0;
    if (handle_ == NoHandle) return IsExistProcess(processId_);
    pollfd look{static_cast<int>(handle_), POLLIN, 0};
    const int ready = ::poll(&look, 1, 0);
    if (ready == 0) return 1;
    if (ready > 0 && (look.revents & POLLIN) != 0) return 0;
    return IsExistProcess(processId_);
}

}  // namespace Vorn
