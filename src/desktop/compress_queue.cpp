/*
 * Admits jobs in order of arrival, up to the limit, each on a detached thread. New jobs, a changed
 * limit and the end of a job all lead to startAdmitted, which moves jobs from the line to threads.
 * turnAway is called with the lock released, so it may call back into the queue. The destructor
 * closes the queue and waits for the running jobs, because their threads use this object.
 */
#include "desktop/compress_queue.hpp"

#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace glimsor {

CompressQueue::~CompressQueue() {
    close();
    waitIdle();
}

void CompressQueue::push(Job job) {
    std::unique_lock lock(mu_);
    if (closed_) {
        lock.unlock();
        job.turnAway(TurnedAway::Closed);
        return;
    }
    waiting_.push_back(std::move(job));
    startAdmitted(lock);
}

void CompressQueue::setLimit(int limit) {
    std::unique_lock lock(mu_);
    limit_ = limit;
    startAdmitted(lock);
}

void CompressQueue::cancel(const std::vector<std::string>& paths) {
    // A path queued twice is cancelled twice. Running jobs are left alone, and the jobs kept stay
    // in their order.
    const std::set<std::string> named(paths.begin(), paths.end());
    std::deque<Job> kept;
    std::vector<Job> cancelled;
    {
        std::lock_guard lock(mu_);
        for (Job& job : waiting_) {
            if (named.contains(job.path))
                cancelled.push_back(std::move(job));
            else
                kept.push_back(std::move(job));
        }
        waiting_.swap(kept);
    }
    for (Job& job : cancelled) job.turnAway(TurnedAway::Cancelled);
}

void CompressQueue::close() {
    std::deque<Job> left;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        left.swap(waiting_);
    }
    for (Job& job : left) job.turnAway(TurnedAway::Closed);
}

bool CompressQueue::busy() const {
    std::lock_guard lock(mu_);
    return running_ > 0 || !waiting_.empty();
}

// Looks at running jobs alone, while busy also counts those in line.
void CompressQueue::waitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
}

void CompressQueue::startAdmitted(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        std::vector<std::unique_ptr<Job>> admitted;
        // With a limit of 3, one job running and four waiting, this admits two. After the limit
        // falls from 4 to 2 with four running, nothing is admitted until three have ended.
        while (!closed_ && running_ < limit_ && !waiting_.empty()) {
            admitted.push_back(std::make_unique<Job>(std::move(waiting_.front())));
            waiting_.pop_front();
            // Counted under the lock, before the thread exists, so that a concurrent push cannot
            // exceed the limit.
            ++running_;
        }
        // Notified under the lock: a waiter may destroy the queue once it is free.
        if (running_ == 0) idle_.notify_all();
        // If nothing was admitted, only locals are used from here on, since the queue may already
        // be gone.
        lock.unlock();
        int unstarted = 0;
        for (auto& job : admitted)
            if (!start(std::move(job))) ++unstarted;
        if (unstarted == 0) return;
        // Their turns go to the next in line.
        lock.lock();
        running_ -= unstarted;
    }
}

bool CompressQueue::start(std::unique_ptr<Job> job) {
    // The thread takes ownership through this raw pointer, and job lets go only once the thread
    // exists. If creating the thread throws, job still owns the object and can turn it away.
    Job* handedOver = job.get();
    try {
        std::thread([this, handedOver] {
            std::unique_ptr<Job> owned(handedOver);
            owned->run();
            // What the job holds (the caller's answer) goes before the queue
            // may count as idle.
            owned.reset();
            finished();
        }).detach();
    } catch (const std::system_error&) {
        job->turnAway(TurnedAway::NoThread);
        return false;
    }
    (void)job.release();
    return true;
}

void CompressQueue::finished() {
    std::unique_lock lock(mu_);
    --running_;
    startAdmitted(lock);
}

}  // namespace glimsor
