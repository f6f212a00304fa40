/*
 * Counts calls and side jobs while they run and carries their results back to the window's thread.
 * A call is counted, read, then started in place or given a detached thread. Its answer joins a
 * shared list that one posted function empties. The count drops only after the answer is in that
 * list, so waitAll finds it there.
 */
#include "desktop/call_threads.hpp"

#include <chrono>
#include <thread>

#include "desktop/bridge.hpp"

namespace glimsor {

void CallThreads::serve(std::string message, std::function<void(const std::string&)> reply) {
    {
        // Counted before the call is started, since a start handler may answer at once and lower
        // the count again.
        std::lock_guard lock(mu_);
        ++running_;
    }
    AnswerLater answer = [this, reply = std::move(reply)](const CallAnswer& a) {
        handBack([reply, encoded = encodeAnswer(a)] { reply(encoded); });
        std::lock_guard lock(mu_);
        if (--running_ == 0) cv_.notify_all();
    };
    Result<PageCall> call = readMessage(message);
    if (call && call->method->start) {
        call->method->start(app_, call->args, std::move(answer));
        return;
    }
    std::thread([this, call = std::move(call), answer = std::move(answer)] {
        answer(call ? call->method->serve(app_, call->args) : CallAnswer{false, nullptr, call.error().text});
    }).detach();
}

void CallThreads::run(std::function<void()> work, std::function<void()> then) {
    {
        std::lock_guard lock(mu_);
        ++running_;
    }
    std::thread([this, work = std::move(work), then = std::move(then)]() mutable {
        work();
        handBack(std::move(then));
        std::lock_guard lock(mu_);
        if (--running_ == 0) cv_.notify_all();
    }).detach();
}

void CallThreads::handBack(std::function<void()> reply) {
    bool first = false;
    {
        std::lock_guard lock(replies_->mu);
        // Only a reply that finds the list empty posts: three replies queued before the window's
        // turn make one post, and deliver runs all three. The post shares ownership of the list,
        // so it does not need this object to be alive.
        first = replies_->ready.empty();
        replies_->ready.push_back(std::move(reply));
    }
    if (first) post_([replies = replies_] { replies->deliver(); });
}

void CallThreads::Replies::deliver() {
    std::vector<std::function<void()>> now;
    {
        std::lock_guard lock(mu);
        // Swapped out under the lock and run outside it, so a reply may queue another, which then
        // posts anew.
        now.swap(ready);
    }
    for (auto& reply : now) reply();
}

void CallThreads::waitAll(const std::function<void()>& pumpWindow) {
    for (;;) {
        if (pumpWindow) pumpWindow();
        std::unique_lock lock(mu_);
        // Gives up after 20 ms so that the window is pumped again even when no call has ended.
        if (cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return running_ == 0; })) break;
    }
    // The last answers may have been posted after the last turn.
    if (pumpWindow) pumpWindow();
    replies_->deliver();
}

}  // namespace glimsor
