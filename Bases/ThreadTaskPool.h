#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "Bases/Thread.h"

namespace Vorn {

// A task of a ThreadTaskPool: any callable that can be moved. One that fits (a small functor, a
// lambda with a few captures) is kept in place and only ever moved, so that posting and running
// it copies nothing of what it holds; a larger one is kept on the heap. A callable that tests
// false (an empty boost::function) makes an empty task. Not copyable.
class PoolTask {
public:
    PoolTask() = default;
    template <typename F, typename = typename std::enable_if<
                              !std::is_same<typename std::decay<F>::type, PoolTask>::value>::type>
    PoolTask(F&& task) {  // implicit, so that Post takes any callable
        typedef typename std::decay<F>::type Callable;
        if (IsEmpty(task)) return;
        if constexpr (FitsInPlace<Callable>()) {
            target = new (place) Callable(std::forward<F>(task));
            ops = &InPlaceOps<Callable>::table;
        } else {
            target = new Callable(std::forward<F>(task));
            ops = &OnHeapOps<Callable>::table;
        }
    }
    PoolTask(PoolTask&& other) noexcept { Take(other); }
    PoolTask& operator=(PoolTask&& other) noexcept {
        if (this != &other) {
            Clear();
            Take(other);
        }
        return *this;
    }
    PoolTask(const PoolTask&) = delete;
    PoolTask& operator=(const PoolTask&) = delete;
    ~PoolTask() { Clear(); }

    explicit operator bool() const { return ops != nullptr; }
    void operator()() { ops->run(target); }
    // Destroys the callable and what it holds; the task is empty afterwards.
    void Clear() {
        if (ops == nullptr) return;
        ops->destroy(target);
        ops = nullptr;
        target = nullptr;
    }

private:
    static constexpr std::size_t InPlaceBytes = 32;

    struct Ops {
        void (*run)(void* target);
        // Moves the callable at `from` into `to`'s place (in place only) and returns where it is.
        void* (*move)(void* from, void* to);
        void (*destroy)(void* target);
    };

    template <typename Callable>
    static constexpr bool FitsInPlace() {
        return sizeof(Callable) <= InPlaceBytes && alignof(Callable) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible<Callable>::value;
    }

    template <typename F>
    static bool IsEmpty(const F& task) {
        return IsEmptyIf(task, std::is_constructible<bool, const F&>());
    }
    template <typename F>
    static bool IsEmptyIf(const F& task, std::true_type) {
        return !static_cast<bool>(task);
    }
    template <typename F>
    static bool IsEmptyIf(const F&, std::false_type) {
        return false;
    }

    template <typename Callable>
    struct InPlaceOps {
        static void Run(void* target) { (*static_cast<Callable*>(target))(); }
        static void* Move(void* from, void* to) {
            Callable* moved = new (to) Callable(std::move(*static_cast<Callable*>(from)));
            static_cast<Callable*>(from)->~Callable();
            return moved;
        }
        static void Destroy(void* target) { static_cast<Callable*>(target)->~Callable(); }
        static constexpr Ops table{Run, Move, Destroy};
    };

    template <typename Callable>
    struct OnHeapOps {
        static void Run(void* target) { (*static_cast<Callable*>(target))(); }
        static void* Move(void* from, void*) { return from; }
        static void Destroy(void* target) { delete static_cast<Callable*>(target); }
        static constexpr Ops table{Run, Move, Destroy};
    };

    void Take(PoolTask& other) noexcept {
        if (other.ops == nullptr) return;
        target = other.ops->move(other.target, place);
        ops = other.ops;
        other.ops = nullptr;
        other.target = nullptr;
    }

    alignas(std::max_align_t) unsigned char place[InPlaceBytes];
    void* target = nullptr;    // in place, or on the heap
    const Ops* ops = nullptr;  // null while empty
};

template <typename Callable>
constexpr PoolTask::Ops PoolTask::InPlaceOps<Callable>::table;
template <typename Callable>
constexpr PoolTask::Ops PoolTask::OnHeapOps<Callable>::table;

// One thread that runs posted tasks one at a time, in the order posted. Post may be called from
// any thread, the pool's own included; tasks posted while the thread is not running wait for the
// next StartThread. StopThread lets the running task finish, then ends the thread; tasks still
// queued are destroyed (not run) once the thread has ended, which releases what they hold.
class ThreadTaskPool : public Thread {
public:
    ThreadTaskPool();
    ~ThreadTaskPool() override;

    int StopThread(unsigned int ms = 0xFFFFFFFF, int wait = 1) override;

    // Nonzero when queued; an empty task is refused.
    int Post(PoolTask task);

protected:
    void Run() override;

private:
    struct Queue;
    Queue* queue_;
};

}  // namespace Vorn
