#pragma once

#include <cassert>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/ComService/Impl/Asio/ComAsioIoService.h"

namespace Vorn {

// Carries the records of one session's Send calls from application threads to the run thread.
// The records of Sends that follow each other with no ordered handler (below) posted in between
// form one batch, and one drain handler is posted per batch instead of one handler per record:
// the run thread takes a whole batch at once and processes its records in Send order. Running
// such a run of Sends in one handler is the same as running one handler per Send, so the
// session behaves as if each Send had posted its own, while the run thread pays for one handler
// per batch and the caller for one short lock per record.
//
// What must stay true:
// - Every handler that must run in order with the Sends (a close, a connect attempt) is posted
//   through PostInOrder: it is posted under the intake lock and seals the open batch, so the
//   records of Sends before it are taken before it runs and those after it only after.
// - Each batch has exactly one drain posted for it, posted under the intake lock when the batch
//   got its first record; drains run in the order they were posted and each takes the oldest
//   batch. `sealed` holds, oldest first, the batches closed by an ordered handler whose drains
//   have not run yet; `open` is the newest batch, whose drain is queued while `openPosted` is set.
//
// Posting only queues; whoever adds work calls the transport's Start after the call (outside the
// intake lock, as Start may make a thread).
//
// The records it carries were admitted to the session's ComSendQueue, which keeps the
// pending-send figures; the intake only carries them.
template <typename Record>
class ComAsioSendIntake {
public:
    enum class Added { Refused, Queued, DrainPosted };

    // Caller's thread. Appends `record` to the open batch; when it is the batch's first record,
    // posts `drain` for it. True when `drain` was posted. A throw leaves the intake unchanged.
    template <typename Drain>
    bool Add(ComAsioIoService& transport, const Record& record, Drain&& drain) {
        return AddIf(
                   transport, record, [] { return true; }, std::forward<Drain>(drain)) ==
               Added::DrainPosted;
    }

    // Caller's thread. As Add, once `admit()`, called under the intake lock, has returned true;
    // when it returns false nothing is added (Refused). What `admit` reads or changes is thus
    // decided in one step with the record's place among the others.
    template <typename Admit, typename Drain>
    Added AddIf(ComAsioIoService& transport, const Record& record, Admit&& admit, Drain&& drain) {
        std::lock_guard<std::mutex> guard(lock);
        if (!admit()) return Added::Refused;
        open.push_back(record);
        if (openPosted) return Added::Queued;
        // A batch without a drain holds no record: the drain is posted with its first one.
        assert(open.size() == 1);
        try {
            transport.Queue(std::forward<Drain>(drain));
        } catch (...) {
            open.pop_back();
            throw;
        }
        openPosted = true;
        return Added::DrainPosted;
    }

    // Caller's thread. Posts `handler` behind every record added so far; records added later
    // go to a new batch taken after `handler` ran. A throw leaves the intake unchanged.
    template <typename Handler>
    void PostInOrder(ComAsioIoService& transport, Handler&& handler) {
        std::lock_guard<std::mutex> guard(lock);
        if (!openPosted) {
            transport.Queue(std::forward<Handler>(handler));
            return;
        }
        assert(!open.empty());
        sealed.emplace_back();
        try {
            transport.Queue(std::forward<Handler>(handler));
        } catch (...) {
            sealed.pop_back();
            throw;
        }
        sealed.back().swap(open);
        openPosted = false;
    }

    // Run thread, once from each drain: replaces the contents of `batch` with the oldest batch.
    // `batch` keeps the capacity it swaps in, so a drain that passes the same vector each time
    // allocates nothing once the batches stop growing.
    void Take(std::vector<Record>& batch) {
        batch.clear();
        std::lock_guard<std::mutex> guard(lock);
        // Every drain that runs was posted for a batch that is still waiting for it.
        assert(!sealed.empty() || openPosted);
        if (!sealed.empty()) {
            batch.swap(sealed.front());
            sealed.erase(sealed.begin());
            return;
        }
        batch.swap(open);
        openPosted = false;
    }

    // Any thread. True when no record is waiting to be taken; a caller that adds records only
    // under a lock of its own, and asks under that lock, gets an answer that holds until it
    // lets that lock go.
    bool IsEmpty() {
        std::lock_guard<std::mutex> guard(lock);
        return open.empty() && sealed.empty();
    }

    // Any thread. Calls decide(bool empty) under the intake lock: no record is added meanwhile.
    template <typename Decide>
    void WhileLocked(Decide&& decide) {
        std::lock_guard<std::mutex> guard(lock);
        decide(open.empty() && sealed.empty());
    }

private:
    std::mutex lock;  // guards the three fields below
    std::vector<Record> open;
    bool openPosted = false;
    // Nearly always empty (only a close or connect behind a batch still queued fills it), so a
    // vector, which costs nothing while empty.
    std::vector<std::vector<Record>> sealed;
};

}  // namespace Vorn
