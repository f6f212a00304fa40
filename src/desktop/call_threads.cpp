#include "desktop/call_threads.hpp"

#include <chrono>
#include <thread>

#include "desktop/bridge.hpp"

namespace glimsor {

void CallThreads::serve(std::string message, std::function<void(const std::string&)> reply) {
    {
        std::lock_guard lock(mu_);
        ++running_;
    }
    std::thread([this, message = std::move(message), reply = std::move(reply)]() mutable {
        std::string answer = encodeAnswer(dispatchMessage(app_, message));
        post_([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
        std::lock_guard lock(mu_);
        if (--running_ == 0) cv_.notify_all();
    }).detach();
}

void CallThreads::waitAll(const std::function<void()>& pumpWindow) {
    for (;;) {
        if (pumpWindow) pumpWindow();
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return running_ == 0; })) break;
    }
    // The last answers may have been posted after the last turn.
    if (pumpWindow) pumpWindow();
}

}  // namespace glimsor
