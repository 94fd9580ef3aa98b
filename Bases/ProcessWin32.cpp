#include <windows.h>

#include "Bases/Process.h"

namespace Vorn {

namespace {

// Whether the process or thread object `handle` (null: it could not be opened) still runs. An id
// that names an object this process may not open is somebody's live process or thread.
int Runs(HANDLE handle) {
    if (handle == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? 1 : 0;
    const int runs = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT ? 1 : 0;
    CloseHandle(handle);
    return runs;
}

}  // namespace

// The top bit of a lock's owner word is not part of an id.
const unsigned int LargestThreadId = 0x7FFFFFFF;

unsigned int GetProcessId() { return static_cast<unsigned int>(GetCurrentProcessId()); }

int IsExistProcess(unsigned int processId) {
    if (processId == 0) return 0;
    return Runs(OpenProcess(SYNCHRONIZE, FALSE, processId));
}

unsigned int GetThreadId() { return static_cast<unsigned int>(GetCurrentThreadId()); }

// A thread's id stays its own while anybody holds a handle on it, so asking whether it runs is
// as cheap as asking whether the id is known.
int IsThreadIdInUse(unsigned int threadId) { return IsExistThread(threadId); }

int IsExistThread(unsigned int threadId) {
    if (threadId == 0) return 0;
    return Runs(OpenThread(SYNCHRONIZE, FALSE, threadId));
}

// The kernel closes a process's handles as it ends, before the process object is signalled.
int WaitProcessLocksReleased(unsigned int processId, unsigned int ms) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return 1;
    const int released = WaitForSingleObject(process, ms) == WAIT_OBJECT_0 ? 1 : 0;
    CloseHandle(process);
    return released;
}

ProcessWatch::ProcessWatch() : processId_(0), handle_(NoHandle) {}

ProcessWatch::~ProcessWatch() { Close(); }

// A process that this process may not open is watched through IsExistProcess, which counts it
// as live.
int ProcessWatch::Open(unsigned int processId) {
    Close();
    if (IsExistProcess(processId) == 0) return 0;
    processId_ = processId;
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId))
        handle_ = reinterpret_cast<std::intptr_t>(process);
    return IsAlive();
}

void ProcessWatch::Close() {
    if (handle_ != NoHandle) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = NoHandle;
    processId_ = 0;
}

int ProcessWatch::IsAlive() {
    if (processId_ == 0) return 0;
    if (handle_ == NoHandle) return IsExistProcess(processId_);
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT ? 1 : 0;
}

}  // namespace Vorn
