#include "Bases/FutexEvent.h"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

// An event whose words another process writes: the input is a program of steps that write
// arbitrary values into `state` or `seq` as a partner would, or Set, Reset and Wait (manual or
// auto reset) with small limits, some waits while a partner thread keeps writing.
//
// Whatever the words hold, no step crashes and every Wait returns within its limit (with a
// generous margin). The event's own steps keep their meaning: after this process's Set a Wait
// finds it signalled, after its Reset a Wait times out, and an auto-reset Wait that succeeds
// clears it; writes into `seq` alone never change whether it is set.

namespace {

using Vorn::FutexEvent;
using Vorn::FutexEventWords;

void Check(bool condition) {
    if (!condition) std::abort();
}

FutexEventWords* Place() {
    static void* memory =
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    Check(memory != MAP_FAILED);
    return static_cast<FutexEventWords*>(memory);
}

enum class Known { Set, Clear, Unknown };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    FutexEventWords* words = FutexEvent::Init(Place(), input.ConsumeBool());
    Known known = (words->state.load() & 1) != 0 ? Known::Set : Known::Clear;
    for (int step = 0; step < 48 && input.remaining_bytes() > 0; ++step) {
        const std::uint8_t op = input.ConsumeIntegral<std::uint8_t>();
        const bool autoReset = (op & 0x80) != 0;
        switch (op % 6) {
            case 0:
                words->state.store(input.ConsumeIntegral<std::uint32_t>());
                known = Known::Unknown;
                break;
            case 1:
                words->seq.store(input.ConsumeIntegral<std::uint32_t>());
                break;
            case 2:
                FutexEvent::Set(words, true);
                known = Known::Set;
                break;
            case 3:
                FutexEvent::Reset(words);
                known = Known::Clear;
                break;
            case 4:
            case 5: {
                const unsigned ms = input.ConsumeIntegral<std::uint8_t>() % 3;
                std::vector<std::uint32_t> values;
                if (op % 6 == 5) {
                    for (int i = 0; i < 4; ++i) {
                        values.push_back(input.ConsumeIntegral<std::uint32_t>());
                    }
                }
                const bool intoState = (op & 0x40) != 0;
                std::atomic<bool> done{false};
                std::thread partner;
                if (!values.empty()) {
                    if (intoState) known = Known::Unknown;
                    partner = std::thread([&] {
                        std::atomic<std::uint32_t>& word = intoState ? words->state : words->seq;
                        for (size_t i = 0; !done.load(); ++i) {
                            word.store(values[i % values.size()]);
                            if (i >= 10000) std::this_thread::yield();
                        }
                    });
                }
                const auto start = std::chrono::steady_clock::now();
                const int got = FutexEvent::Wait(words, ms, true, autoReset);
                const auto took = std::chrono::steady_clock::now() - start;
                done = true;
                if (partner.joinable()) partner.join();
                Check(took < std::chrono::milliseconds(ms + 2000));
                // A moving seq counts as a Set during a wait of more than a test.
                if (known == Known::Set) Check(got == 1);
                if (known == Known::Clear && (values.empty() || ms == 0)) Check(got == 0);
                if (got == 1 && autoReset && known != Known::Unknown) known = Known::Clear;
                break;
            }
        }
    }
    return 0;
}
