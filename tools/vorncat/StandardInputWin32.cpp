#include <windows.h>

#include <io.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "StandardInput.h"

namespace vorncat {

namespace {

// Windows has no wait with a limit that serves consoles, pipes and files alike: a thread of its
// own reads standard input and queues what it read; the end of the input is queued as an empty
// piece. The thread runs until the process ends (it may be blocked in a read).
struct InputQueue {
    std::mutex lock;  // guards bytes and ended
    std::condition_variable changed;
    std::deque<unsigned char> bytes;
    bool ended = false;
};

InputQueue& Queue() {
    static InputQueue* queue = [] {
        InputQueue* made = new InputQueue;
        std::thread([made] {
            HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
            unsigned char buffer[16384];
            for (;;) {
                DWORD got = 0;
                const bool read = ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0;
                std::lock_guard<std::mutex> guard(made->lock);
                if (!read) {
                    made->ended = true;
                    made->changed.notify_all();
                    return;
                }
                made->bytes.insert(made->bytes.end(), buffer, buffer + got);
                made->changed.notify_all();
            }
        }).detach();
        return made;
    }();
    return *queue;
}

}  // namespace

bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

long ReadStandardInput(unsigned char* buffer, std::size_t size, int waitMs) {
    InputQueue& queue = Queue();
    std::unique_lock<std::mutex> guard(queue.lock);
    queue.changed.wait_for(guard, std::chrono::milliseconds(waitMs),
                           [&] { return !queue.bytes.empty() || queue.ended; });
    if (queue.bytes.empty()) return queue.ended ? 0 : -1;
    const std::size_t count = queue.bytes.size() < size ? queue.bytes.size() : size;
    std::copy(queue.bytes.begin(), queue.bytes.begin() + static_cast<long>(count), buffer);
    queue.bytes.erase(queue.bytes.begin(), queue.bytes.begin() + static_cast<long>(count));
    return static_cast<long>(count);
}

}  // namespace vorncat
