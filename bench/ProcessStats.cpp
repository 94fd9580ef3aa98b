/*
 * Reads a process's CPU time and resident memory from its /proc folder, opening the files anew on
 * each call and keeping nothing between calls.
 */
#include "ProcessStats.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace VornBench {

namespace {

std::string ProcFolder(pid_t process) { return "/proc/" + std::to_string(process); }

}  // namespace

double CpuNanoseconds(pid_t process) {
    const std::string tasks = ProcFolder(process) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) return -1;
    double total = 0;
    bool any = false;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        // A thread may end between readdir and this open; its file then yields no number and the
        // thread is skipped.
        std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
        double running = 0;
        if (schedstat >> running) {
            total += running;
            any = true;
        }
    }
    closedir(folder);
    return any ? total : -1;
}

std::uint64_t ResidentBytes(pid_t process) {
    std::ifstream statm(ProcFolder(process) + "/statm");
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    if (!(statm >> pages >> resident)) return 0;
    // statm counts in pages: 1000 resident pages of 4096 bytes give 4096000.
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace VornBench
