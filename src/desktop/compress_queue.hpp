#pragma once
// The window's one bound on the compressions running at once. Calls wait here
// in the order they came, holding no thread; each gets a thread of its own
// only when its turn has come. The bound may change at any time and counts at
// once for the calls not started yet; those already running run on.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace glimsor {

// Why a waiting call never ran.
enum class TurnedAway {
    Cancelled,  // the page let its row go
    Closed,     // the window is closing
    NoThread,   // the system gave no thread to run it on
};

class CompressQueue {
public:
    struct Job {
        std::string path;  // as the page sent it: what cancel() names
        std::function<void()> run;
        std::function<void(TurnedAway)> turnAway;  // instead of run
    };

    explicit CompressQueue(int limit) : limit_(limit) {}
    CompressQueue(const CompressQueue&) = delete;
    CompressQueue& operator=(const CompressQueue&) = delete;
    ~CompressQueue();

    // Takes the job in line; once closed, turns it away at once.
    void push(Job job);
    void setLimit(int limit);
    // Turns away the waiting jobs of these paths.
    void cancel(const std::vector<std::string>& paths);
    // Turns away every waiting job and every later one.
    void close();
    // Returns once no job runs.
    void waitIdle();
    // A job runs or waits its turn.
    bool busy() const;

private:
    // Under `lock`, which it releases: starts what the bound now allows.
    void startAdmitted(std::unique_lock<std::mutex>& lock);
    // False when no thread could be had; the job was turned away.
    bool start(std::unique_ptr<Job> job);
    void finished();

    mutable std::mutex mu_;
    std::condition_variable idle_;
    std::deque<Job> waiting_;
    int limit_;
    int running_ = 0;
    bool closed_ = false;
};

}  // namespace glimsor
