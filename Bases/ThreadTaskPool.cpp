#include "Bases/ThreadTaskPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace Vorn {

struct ThreadTaskPool::Queue {
    std::mutex lock;  // guards tasks and stop
    std::condition_variable changed;
    std::deque<PoolTask> tasks;
    bool stop = false;
};

ThreadTaskPool::ThreadTaskPool() : queue_(new Queue()) {}

ThreadTaskPool::~ThreadTaskPool() {
    StopThread(0xFFFFFFFFu, 1);
    delete queue_;
}

int ThreadTaskPool::StopThread(unsigned int ms, int wait) {
    {
        std::lock_guard<std::mutex> guard(queue_->lock);
        queue_->stop = true;
    }
    queue_->changed.notify_all();
    const int stopped = Thread::StopThread(ms, wait);
    if (stopped == 0) return 0;
    // The thread has ended: what is still queued will not run, and releasing it may run
    // destructors that post again, so it is destroyed outside the lock.
    std::deque<PoolTask> left;
    {
        std::lock_guard<std::mutex> guard(queue_->lock);
        left.swap(queue_->tasks);
        queue_->stop = false;
    }
    return 1;
}

int ThreadTaskPool::Post(PoolTask task) {
    if (!task) return 0;
    {
        std::lock_guard<std::mutex> guard(queue_->lock);
        queue_->tasks.push_back(std::move(task));
    }
    queue_->changed.notify_one();
    return 1;
}

// The front task stays in its place while it runs, so that it is neither copied nor moved: tasks
// posted meanwhile go behind it, and nobody else touches the front (StopThread takes the queue
// only once this thread has ended). It is released outside the lock, since releasing it may run
// destructors that post again.
void ThreadTaskPool::Run() {
    std::unique_lock<std::mutex> guard(queue_->lock);
    for (;;) {
        queue_->changed.wait(guard, [this] { return queue_->stop || !queue_->tasks.empty(); });
        if (queue_->stop) {
            // This stop is used up, also when it was asked from a task or its wait timed
            // out: the next StartThread runs the pool again.
            queue_->stop = false;
            return;
        }
        PoolTask& task = queue_->tasks.front();
        guard.unlock();
        task();
        task.Clear();
        guard.lock();
        queue_->tasks.pop_front();
    }
}

}  // namespace Vorn
