/*
 * Runs the child on Windows behind the same interface, with pipes, a process handle and a job
 * object. Start makes the pipes, launches the child suspended, puts it in the job and only then
 * lets it run. Wait alternates between the process handle and ReadSome until the handle signals
 * the end or the deadline passes. Reaped closes the handle and drains the pipe, so the remaining
 * output is collected before `ending` is set.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace VornTools {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// The path of the running program, as the child's program.
std::wstring SelfPath() {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return std::wstring(path.data(), length);
}

// One argument of a command line as the C runtime of the child splits it again: quoted, with
// the backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
    // Backslashes are held back until the next character shows their meaning. For a\"b one is
    // pending at the quote, so 2 * 1 + 1 = 3 are written and the quote stays literal; before an
    // ordinary letter the same backslash stays single.
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += unit;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

std::wstring Widen(const std::string& text) {
    // MultiByteToWideChar fails for a length of 0, so empty text is answered here. Otherwise the
    // first call measures and the second converts.
    if (text.empty()) return std::wstring();
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string ErrorText(const char* what) {
    return what + (": error " + std::to_string(GetLastError()));
}

// A job that ends every process in it when its last handle closes: the child dies with this
// process, however it ends. Never closed.
HANDLE KillOnExitJob() {
    // Made on the first call and shared by all children. If the job cannot be created it stays
    // null, and Start runs the child without it.
    static HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made != nullptr) {
            SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                    sizeof limits);
        }
        return made;
    }();
    return job;
}

}  // namespace

ChildProcess::~ChildProcess() {
    CloseInput();
    Kill();
    if (reports >= 0) CloseHandle(AsHandle(reports));
}

bool ChildProcess::Start(const std::vector<std::string>& arguments, ChildReport report,
                         bool withInput, std::string& error) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr, inputRead = nullptr, inputWrite = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
        error = ErrorText("pipe");
        return false;
    }
    // Both ends were created inheritable; the one kept here must not be passed on. The same holds
    // for the input pipe below: a child holding the write end of its own input would never see
    // that input end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    if (withInput) {
        if (!CreatePipe(&inputRead, &inputWrite, &inherited, 0)) {
            error = ErrorText("pipe");
            CloseHandle(readEnd);
            CloseHandle(writeEnd);
            return false;
        }
        SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE nothing =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = withInput ? inputRead : nothing;
    startup.hStdOutput = report == ChildReport::Output ? writeEnd : nothing;
    startup.hStdError = report == ChildReport::Errors ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring program = SelfPath();
    std::wstring line = Quoted(program);
    for (const std::string& argument : arguments) line += L" " + Quoted(Widen(argument));
    PROCESS_INFORMATION started{};
    // Suspended, so the child cannot run or start processes of its own before Start has tried to
    // put it in the job. CreateProcessW may write to the command line, hence the mutable buffer.
    const BOOL made = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE,
                                     CREATE_SUSPENDED, nullptr, nullptr, &startup, &started);
    if (!made)
        error = "cannot start " + std::string(program.begin(), program.end()) + ": error " +
                std::to_string(GetLastError());
    // The child has its own copies by now. As long as this process held the write end, ReadSome
    // would never see the pipe end.
    CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    if (withInput) CloseHandle(inputRead);
    if (!made) {
        CloseHandle(readEnd);
        if (withInput) CloseHandle(inputWrite);
        return false;
    }
    if (KillOnExitJob() != nullptr) AssignProcessToJobObject(KillOnExitJob(), started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    child = FromHandle(started.hProcess);
    reports = FromHandle(readEnd);
    input = withInput ? FromHandle(inputWrite) : -1;
    return true;
}

// A pipe has no wait with a limit: what is there is asked for every millisecond until the wait
// is up.
bool ChildProcess::ReadSome(int wait) {
    if (reports < 0) return false;
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(wait);
    for (;;) {
        DWORD available = 0;
        // The peek fails once the pipe is empty and its writers are gone, which leads to the close
        // below.
        if (!PeekNamedPipe(AsHandle(reports), nullptr, 0, nullptr, &available, nullptr)) break;
        if (available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(AsHandle(reports), buffer,
                          sizeof buffer < available ? sizeof buffer : available, &got, nullptr) ||
                got == 0)
                break;
            output.append(buffer, got);
            return true;
        }
        if (GetTickCount64() >= until) return true;
        Sleep(1);
    }
    CloseHandle(AsHandle(reports));
    reports = -1;
    return false;
}

void ChildProcess::CloseInput() {
    if (input >= 0) {
        CloseHandle(AsHandle(input));
        input = -1;
    }
}

bool ChildProcess::Wait(Clock::time_point deadline) {
    while (child >= 0) {
        if (WaitForSingleObject(AsHandle(child), 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(AsHandle(child), &code);
            Reaped(static_cast<int>(code));
            return true;
        }
        if (Clock::now() >= deadline) return false;
        // With the pipe gone, waiting on the process keeps the loop from spinning and returns as
        // soon as the child ends.
        if (!ReadSome(10)) WaitForSingleObject(AsHandle(child), 10);
    }
    return true;
}

// A killed child ends with 137, as one killed by SIGKILL reports 128 + 9 on Linux.
void ChildProcess::Kill() {
    if (child < 0) return;
    TerminateProcess(AsHandle(child), 137);
    // TerminateProcess only starts the end, so the exit code is read after the wait. A child that
    // had already ended keeps its own code.
    WaitForSingleObject(AsHandle(child), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(AsHandle(child), &code);
    Reaped(static_cast<int>(code));
}

void ChildProcess::Reaped(int status) {
    CloseHandle(AsHandle(child));
    child = -1;
    Drain();
    // Windows reports no signals, so the ending is "exit" with the code, also for a child that
    // Kill ended.
    exitCode = status;
    ending = "exit " + std::to_string(exitCode);
}

}  // namespace VornTools
