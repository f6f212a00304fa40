#pragma once
// How a window serves the page's calls, whatever the window: a call that may
// block runs on a thread of its own; a CompressFile only takes its place in
// App's queue and holds no thread until its turn comes. Every answer is handed
// back on the window's own thread, the only one that may touch the web view.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/app.hpp"

namespace glimsor {

class CallThreads {
public:
    // Runs a function on the window's thread, from any thread.
    using PostToWindow = std::function<void(std::function<void()>)>;

    CallThreads(App& app, PostToWindow post) : app_(app), post_(std::move(post)) {}
    CallThreads(const CallThreads&) = delete;
    CallThreads& operator=(const CallThreads&) = delete;

    // Serves one message from the page; `reply` gets the encoded answer on the
    // window's thread.
    void serve(std::string message, std::function<void(const std::string& answer)> reply);

    // Runs `work` on a thread of its own, then `then` on the window's thread;
    // waitAll waits for it as for a call.
    void run(std::function<void()> work, std::function<void()> then);

    // Returns once every call has ended. The calls still post their answers,
    // so the window's thread keeps running `pumpWindow` meanwhile.
    void waitAll(const std::function<void()>& pumpWindow);

private:
    // Answers not yet handed to the window: one post carries all of them, so
    // thousands of calls turned away at once stay one message of the window.
    struct Replies {
        std::mutex mu;
        std::vector<std::function<void()>> ready;
        void deliver();
    };
    void handBack(std::function<void()> reply);

    App& app_;
    PostToWindow post_;
    std::mutex mu_;
    std::condition_variable cv_;
    int running_ = 0;
    std::shared_ptr<Replies> replies_ = std::make_shared<Replies>();
};

}  // namespace glimsor
