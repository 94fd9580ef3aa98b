/*
 * Supports the shared-memory tests in three ways: it probes the named objects of an address, sums
 * up what a Recorder collected, and runs a second process as the peer. The Recorder helpers work
 * from its event list, totals or per-session bytes, so they can be called in any order. A
 * PeerProcess holds one child and two pipes: Tell writes command lines to its stdin, Expect takes
 * reply lines from its stdout through ReadLine, and Quit or Kill reaps the child and sets pid back
 * to -1.
 */
#include "ShmTestSupport.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/Shm.h"
#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/Local/ComChannelRing.h"
#include "Platform/ComService/Impl/Shm/ComShmNames.h"
#include "Platform/ComService/Impl/Shm/ComShmRendezvous.h"

extern char** environ;

namespace Vorn {
namespace ShmTest {

bool ChannelPair::Open(const std::wstring& address) {
    // The order matters: the writer creates the channel that the reader then opens, under the same
    // Client role, and the chain stops at the first step that returns 0 or false.
    return writer.Create(address, ComShmNames::Client, ComChannelRing::MinCapacity) != 0 &&
           reader.Open(address, ComShmNames::Client) != 0 && writer.PrepareWrite() &&
           reader.PrepareRead();
}

std::string Narrow(const std::wstring& text) { return tcs_to_mbs(text); }

bool ReadBlock(const std::wstring& address, BlockFields& fields) {
    ComShmRendezvous rendezvous;
    if (rendezvous.Open(address) == 0) return false;
    const int read = rendezvous.Update(5000, [&](ComShmRendezvous::Fields& block) {
        // The values are matched by position, so this list must keep the declaration order of
        // BlockFields.
        fields = {block.accepting,       block.requestPending,  block.peerGone,
                  block.serverProcessId, block.clientProcessId, block.listenerProcessId};
    });
    rendezvous.Close();
    return read != 0;
}

bool AnyObjectLeft(const std::wstring& address) {
    // Nine names are probed in all: these three blocks, a mutex and an event for each of the two
    // roles, and the listener's own mutex and event. An open that succeeds proves the object still
    // exists.
    std::vector<std::wstring> shms = {ComShmNames::ListenerBlock(address),
                                      ComShmNames::ChannelBlock(address, ComShmNames::Server),
                                      ComShmNames::ChannelBlock(address, ComShmNames::Client)};
    for (const std::wstring& name : shms) {
        Shm probe;
        if (probe.Open(name, 0) != 0) return true;
    }
    for (ComShmNames::Role role : {ComShmNames::Server, ComShmNames::Client}) {
        Mutex mutex;
        Event event;
        if (mutex.Open(ComShmNames::ChannelMutex(address, role)) != 0) return true;
        if (event.Open(ComShmNames::ChannelEvent(address, role)) != 0) return true;
    }
    Mutex mutex;
    Event event;
    return mutex.Open(ComShmNames::ListenerMutex(address)) != 0 ||
           event.Open(ComShmNames::ListenerEvent(address)) != 0;
}

int Connected(const Recorder& recorder) { return recorder.Total(Testing::Event::Connected); }

int Disconnected(const Recorder& recorder) { return recorder.Total(Testing::Event::Disconnected); }

std::vector<int> EndStatuses(const Recorder& recorder) {
    std::vector<int> statuses;
    for (const Testing::Event& event : recorder.Events()) {
        if (event.kind == Testing::Event::Disconnected) statuses.push_back(event.status);
    }
    return statuses;
}

namespace {

std::vector<Testing::Event> OfKind(const Recorder& recorder, Testing::Event::Kind kind) {
    std::vector<Testing::Event> of;
    for (const Testing::Event& event : recorder.Events()) {
        if (event.kind == kind) of.push_back(event);
    }
    return of;
}

}  // namespace

std::vector<Testing::Event> Sent(const Recorder& recorder) {
    return OfKind(recorder, Testing::Event::Sent);
}

std::vector<Testing::Event> Canceled(const Recorder& recorder) {
    return OfKind(recorder, Testing::Event::SendCanceled);
}

std::map<unsigned char*, int> ReportsPerBuffer(const Recorder& recorder) {
    std::map<unsigned char*, int> reports;
    for (const Testing::Event& event : recorder.Events()) {
        // Counts by address, so a buffer sent twice and reported both times shows 2, while one
        // never reported has no entry at all.
        if (event.kind == Testing::Event::Sent || event.kind == Testing::Event::SendCanceled)
            ++reports[event.data];
    }
    return reports;
}

uint64 ReceivedCount(const Recorder& recorder) { return recorder.TotalBytes(); }

bool ReceivedIntact(const Recorder& recorder) {
    // One checker runs through all sessions, so the second session's bytes must continue the
    // pattern where the first one's stopped.
    PatternChecker checker;
    for (const auto& entry : recorder.BytesBySession()) {
        checker.Add(reinterpret_cast<const unsigned char*>(entry.second.data()),
                    entry.second.size());
    }
    return checker.intact;
}

bool ReceivedAfterEnd(const Recorder& recorder) {
    std::map<uint64, bool> ended;
    for (const Testing::Event& event : recorder.Events()) {
        if (event.kind == Testing::Event::Disconnected) ended[event.session] = true;
        // Looking up a session that has not ended inserts false. The end of session 1 therefore
        // does not affect bytes that session 2 receives later.
        if (event.kind == Testing::Event::Received && ended[event.session]) return true;
    }
    return false;
}

PeerProcess::PeerProcess(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these descriptors out of other children; a stray copy of the write end
    // would keep a peer's stdin open after Quit closes it. The copies dup2 makes as 0 and 1 do not
    // carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all = {SHM_PEER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of `all`, which must stay unchanged until the spawn;
    // the list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t child = -1;
    // A failed spawn leaves pid at -1, so IsRunning is false; the pipe ends are still stored below
    // and closed by the destructor.
    if (posix_spawn(&child, SHM_PEER_PATH, &actions, nullptr, argv.data(), environ) == 0) {
        pid = child;
    }
    // The parent must give up the child's pipe ends: while it held out[1], ReadLine would never
    // see end of file after the peer exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toPeer = in[1];
    fromPeer = out[0];
}

PeerProcess::~PeerProcess() {
    // Quit also returns -1 for a child that died from a signal, but it has reset pid by then, so
    // Kill returns at once.
    if (pid > 0 && Quit() == -1) Kill();
    if (toPeer >= 0) ::close(toPeer);
    if (fromPeer >= 0) ::close(fromPeer);
}

bool PeerProcess::ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Buffered text is served before the deadline is checked. After one read of "a\nb\nc", two
        // calls return "a" and "b" without polling, and "c" waits for its newline.
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fromPeer < 0) return false;
        pollfd watched = {fromPeer, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        // An interrupted poll starts over with the time left worked out anew, so signals cannot
        // extend the deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[512];
        const ssize_t got = ::read(fromPeer, chunk, sizeof chunk);
        if (got <= 0) return false;
        pending.append(chunk, static_cast<std::size_t>(got));
    }
}

bool PeerProcess::Expect(const std::string& prefix, std::string* line, std::chrono::seconds limit) {
    // One deadline covers all lines, and skipped lines are gone for later calls, so expectations
    // must follow the order of the peer's output.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string read;
    std::string skipped;
    while (ReadLine(read, deadline)) {
        if (read.compare(0, prefix.size(), prefix) == 0) {
            if (line != nullptr) *line = read;
            return true;
        }
        skipped += " [" + read + "]";
    }
    std::cerr << "peer " << pid << " never said \"" << prefix << "\"; it said:" << skipped << "\n";
    return false;
}

void PeerProcess::Tell(const std::string& command) {
    if (toPeer < 0) return;
    // A peer that has ended by itself closed its end: the write then fails, and must not end the
    // test with SIGPIPE.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    const std::string text = command + "\n";
    ssize_t written = ::write(toPeer, text.data(), text.size());
    (void)written;
}

void PeerProcess::Kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Reaping the child keeps it from staying a zombie, and clearing pid keeps later calls away
    // from a number the system may reuse.
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

int PeerProcess::Quit() {
    if (pid <= 0) return -1;
    Tell("quit");
    if (toPeer >= 0) {
        ::close(toPeer);
        toPeer = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs. On timeout pid stays set, so the
        // caller can still use Kill.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        ::usleep(10000);
    }
    return -1;
}

}  // namespace ShmTest
}  // namespace Vorn
