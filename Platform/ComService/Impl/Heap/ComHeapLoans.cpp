#include "Platform/ComService/Impl/Heap/ComHeapLoans.h"

#include <algorithm>
#include <cassert>

#include "Bases/WordWait.h"

namespace Vorn {

namespace {

const unsigned int DeliveryWaitMs = 100;

}  // namespace

void ComHeapLoans::Lend(const unsigned char* data, uint64 size, uint64 start, uint64 heldInRing) {
    assert(!withdrawn && !readerGone);
    loans.push_back(Loan{data, size, 0, start, ringTaken + heldInRing});
}

void ComHeapLoans::Withdraw() {
    assert(!InFlight());
    if (loans.empty()) return;
    withdrawn = true;
    withdrawnMark = loans.front().ringMark;
    loans.clear();
}

// The mark of a waiting writer goes up before it sleeps; the reader wakes the word only when it
// finds the mark, so a delivery nobody waits for costs no wake-up.
void ComHeapLoans::AwaitDelivery() {
    std::uint32_t given = PieceGiven;
    inFlight.compare_exchange_strong(given, PieceAwaited);
    WordWait::Wait(&inFlight, PieceAwaited, DeliveryWaitMs);
}

uint64 ComHeapLoans::RingBudget() const {
    if (!loans.empty()) return loans.front().ringMark - ringTaken;
    if (withdrawn) return withdrawnMark - ringTaken;
    return UINT64_MAX;
}

bool ComHeapLoans::NextPiece(uint64 most, ComChannelRing::Run& piece) {
    if (loans.empty() || readerGone || RingBudget() != 0) return false;
    const Loan& front = loans.front();
    const uint64 n = std::min(front.size - front.consumed, most);
    // The reader only reads the bytes; the buffer stays the sender's.
    piece = ComChannelRing::Run{const_cast<unsigned char*>(front.data + front.consumed), n, true};
    inFlight.store(PieceGiven);
    return true;
}

bool ComHeapLoans::Consumed(uint64 n) {
    assert(InFlight() && !loans.empty());
    Loan& front = loans.front();
    front.consumed += n;
    if (inFlight.exchange(0) == PieceAwaited) WordWait::WakeAll(&inFlight);
    if (front.consumed < front.size) return false;
    loans.pop_front();
    done.fetch_add(1);
    return true;
}

// A piece still in flight was taken ahead and is never delivered now.
void ComHeapLoans::EndReading() {
    readerGone = true;
    if (inFlight.exchange(0) == PieceAwaited) WordWait::WakeAll(&inFlight);
    done.fetch_add(1);
}

}  // namespace Vorn
