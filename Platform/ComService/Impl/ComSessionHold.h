#pragma once

#include <cstddef>
#include <new>

#include <boost/core/checked_delete.hpp>
#include <boost/shared_ptr.hpp>

namespace Vorn {

// Allocates whole cache lines, aligned, so that nothing else shares them.
template <typename T>
struct ComLineAllocator {
    typedef T value_type;
    static constexpr std::size_t Line = 64;

    ComLineAllocator() = default;
    template <typename U>
    ComLineAllocator(const ComLineAllocator<U>&) {}

    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(Lines(n), std::align_val_t(Line)));
    }
    // The unsized form: compilers that do not offer sized deallocation by default lack the other.
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(Line)); }

    static std::size_t Lines(std::size_t n) { return (n * sizeof(T) + Line - 1) / Line * Line; }
};

template <typename T, typename U>
bool operator==(const ComLineAllocator<T>&, const ComLineAllocator<U>&) {
    return true;
}
template <typename T, typename U>
bool operator!=(const ComLineAllocator<T>&, const ComLineAllocator<U>&) {
    return false;
}

// Takes a new session into a shared pointer whose reference counts have a cache line of their
// own. Every Send copies the session's pointer out of the service's table, so its thread writes
// the counts each time; a count on a line with other words that other threads write (another
// session's counts, which its pool threads change at every delivery) would make each Send wait
// for that line. Null stays null.
template <typename Session>
boost::shared_ptr<Session> HoldSession(Session* session) {
    if (session == nullptr) return boost::shared_ptr<Session>();
    return boost::shared_ptr<Session>(session, boost::checked_deleter<Session>(),
                                      ComLineAllocator<char>());
}

}  // namespace Vorn
