#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "Bases/Types.h"
#include "Platform/ComService/Impl/Local/ComChannelRing.h"

namespace Vorn {

// The large pieces of an in-process channel's byte stream that the writer lends to the reader
// where they lie, in the sender's buffer, instead of copying them into the ring. Both ends are
// in one process and a buffer stays untouched and alive until its record is reported, so the
// reader can deliver those bytes in place; the record is reported only once the reader's
// callback for its last bytes has returned.
//
// The stream is the ring's bytes and the loans, in the writer's order. Each loan carries the ring
// position it follows (ringMark: the ring bytes the reader takes in all before it), so the reader
// takes no ring byte that lies behind a loan before that loan, and the ring's format stays as it
// is. Ring bytes are counted by the reader as it takes them (ringTaken).
//
// Threads: every call is made under the channel lock, except Done and AwaitDelivery, which the
// writer calls without it. The writer lends and withdraws; the reader takes pieces of the front
// loan (NextPiece, Consumed) and lets go (EndReading). A piece given to the reader is in
// flight until Consumed: the writer's end waits for it (InFlight, AwaitDelivery), and once the
// loans are withdrawn the reader touches none of them again.
class ComHeapLoans {
public:
    struct Loan {
        const unsigned char* data;
        uint64 size;
        uint64 consumed;  // delivered and returned from the reader's callback
        uint64 start;     // the writer's own stream position of the first byte (ComHeapChannel)
        uint64 ringMark;  // the ring bytes taken in all before the loan's first byte
    };

    ComHeapLoans() = default;
    ComHeapLoans(const ComHeapLoans&) = delete;
    ComHeapLoans& operator=(const ComHeapLoans&) = delete;

    bool IsEmpty() const { return loans.empty(); }
    const Loan& Front() const { return loans.front(); }
    bool IsReaderGone() const { return readerGone; }

    // Writer side: lends `size` bytes at `data`, behind the `heldInRing` bytes the ring holds now.
    void Lend(const unsigned char* data, uint64 size, uint64 start, uint64 heldInRing);
    // Writer side, the channel ending: nothing of the loans is delivered any more, nor any ring
    // byte behind the front one. Only with no piece in flight.
    void Withdraw();
    bool InFlight() const { return inFlight.load() != 0; }
    // Writer side, without the channel lock: waits a while for the piece in flight to return.
    void AwaitDelivery();
    // Any side, without the lock: a count that grows whenever a loan is wholly consumed or the
    // reader lets go, for a writer that waits for either.
    uint64 Done() const { return done.load(); }

    // Reader side: the most ring bytes it may take now before the next loan; UINT64_MAX for no
    // limit.
    uint64 RingBudget() const;
    void TookRing(uint64 n) { ringTaken += n; }
    // Reader side, the budget used up: the next piece of the front loan, at most `most` bytes, in
    // flight from now on; false when there is no loan.
    bool NextPiece(uint64 most, ComChannelRing::Run& piece);
    // Reader side, the callback for the piece in flight returned after `n` bytes of it: true when
    // that consumed the loan (its writer waits for word of it).
    bool Consumed(uint64 n);
    // Reader side, as the reading ends, with no piece being delivered: no piece is taken any
    // more, and one in flight (taken ahead of its delivery) is let go undelivered.
    void EndReading();

private:
    std::deque<Loan> loans;
    uint64 ringTaken = 0;
    // After Withdraw: the ring bytes taken in all past which nothing is delivered.
    bool withdrawn = false;
    uint64 withdrawnMark = 0;
    bool readerGone = false;
    // 0, PieceGiven, or PieceAwaited once the writer waits for the piece: a word that
    // AwaitDelivery sleeps on.
    static constexpr std::uint32_t PieceGiven = 1;
    static constexpr std::uint32_t PieceAwaited = 2;
    std::atomic<std::uint32_t> inFlight{0};
    std::atomic<uint64> done{0};
};

}  // namespace Vorn
