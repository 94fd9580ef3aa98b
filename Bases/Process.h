#pragma once

#include <cstdint>

namespace Vorn {

// The calling process's id.
unsigned int GetProcessId();
// Nonzero while a live process with this id exists. A zombie counts as gone once all of its
// threads have ended: until then they still hold what the process holds.
int IsExistProcess(unsigned int processId);
// The calling thread's id: no two threads of the system that run at the same time have the same.
// Cached per thread (a forked child's thread gets its own).
unsigned int GetThreadId();
// The largest id a thread can have.
extern const unsigned int LargestThreadId;
// Nonzero while the system still knows the thread id: a cheap first question, one system call,
// that may still say yes for a thread that has just ended.
int IsThreadIdInUse(unsigned int threadId);
// Nonzero while the thread with this id (in any process) runs. A first thread that ended counts
// as gone, although its process may live on (a zombie until the process is reaped).
int IsExistThread(unsigned int threadId);
// Waits up to ms until no file lock that the process took is left. The system may drop the locks
// of a process that died a little after the process itself has gone, and until then whatever
// counts its holders through them still counts it. Nonzero when none is left.
int WaitProcessLocksReleased(unsigned int processId, unsigned int ms);

// Watches one process for its end, asked again and again: the process is opened once, so that
// each look costs a single system call, and the id cannot name another process meanwhile. Where
// the system cannot open the process (too old, or out of descriptors), every look asks
// IsExistProcess instead.
//
// Threads: one owner at a time; not thread-safe.
class ProcessWatch {
public:
    ProcessWatch();
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Starts watching the process with this id (closing what was watched before); nonzero when
    // the process existed as the watch began.
    int Open(unsigned int processId);
    void Close();
    // The process watched, 0 while none.
    unsigned int Watched() const { return processId_; }
    // As IsExistProcess for the watched process; 0 when nothing is watched.
    int IsAlive();

private:
    unsigned int processId_;
    // The system's handle of the open process (a descriptor, or a Windows handle), NoHandle
    // while there is none: IsExistProcess then answers.
    std::intptr_t handle_;
    static constexpr std::intptr_t NoHandle = -1;
};

}  // namespace Vorn
