// The batch that lets the command line run files at once: what it prints, and
// when, whatever order the works end in.
#include "cli/ordered_batch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/interrupt.hpp"

using namespace glimsor;
using namespace std::chrono_literals;

namespace {

// Collects what the batch writes, for checks while it runs.
class Screen {
public:
    std::function<void(const std::string&)> writer() {
        return [this](const std::string& t) {
            std::lock_guard lock(mu_);
            text_ += t;
        };
    }
    std::string text() {
        std::lock_guard lock(mu_);
        return text_;
    }
    // Waits (up to 10 s) for the printer thread to show `expected`, then a
    // moment more to see that nothing follows it.
    std::string shows(const std::string& expected) {
        for (int i = 0; i < 2000 && text() != expected; ++i) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);
        return text();
    }

private:
    std::mutex mu_;
    std::string text_;
};

BatchEntry text(std::string t) {
    BatchEntry e;
    e.head = std::move(t);
    return e;
}

BatchEntry file(std::string head, std::function<std::string()> work, std::vector<std::string> lockKeys = {},
                std::vector<std::string> busyKeys = {}) {
    BatchEntry e;
    e.head = std::move(head);
    e.work = std::move(work);
    e.lockKeys = std::move(lockKeys);
    e.busyKeys = std::move(busyKeys);
    return e;
}

}  // namespace

TEST(OrderedBatch, PrintsInOrderOfAddingWhileTheFirstFileIsStillAtWork) {
    Screen screen;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> done{0};
    OrderedBatch batch(3, screen.writer());
    batch.add(text("start\n"));
    batch.add(file("1 ... ", [&] {
        open.wait();
        ++done;
        return std::string("one\n");
    }));
    batch.add(file("2 ... ", [&] {
        ++done;
        return std::string("two\n");
    }));
    batch.add(text("between\n"));
    batch.add(file("3 ... ", [&] {
        ++done;
        return std::string("three\n");
    }));
    BatchEntry summary;
    summary.tail = [&] { return "done " + std::to_string(done.load()) + "\n"; };
    batch.add(std::move(summary));

    while (done.load() < 2) std::this_thread::sleep_for(5ms);
    // The later files are finished, yet only the first one's open line shows.
    EXPECT_EQ(screen.shows("start\n1 ... "), "start\n1 ... ");
    gate.set_value();
    batch.finish();
    EXPECT_EQ(screen.text(), "start\n1 ... one\n2 ... two\nbetween\n3 ... three\ndone 3\n");
}

TEST(OrderedBatch, SharedLockKeysNeverRunTogetherOthersDo) {
    Screen screen;
    OrderedBatch batch(4, screen.writer());
    // Two works on different keys each wait for the other to have started.
    std::atomic<int> started{0};
    auto meet = [&] {
        ++started;
        for (int i = 0; i < 400 && started.load() < 2; ++i) std::this_thread::sleep_for(5ms);
        return std::string(started.load() >= 2 ? "met\n" : "alone\n");
    };
    batch.add(file("a ", meet, {"a"}));
    batch.add(file("b ", meet, {"b"}));
    batch.finish();
    EXPECT_EQ(screen.text(), "a met\nb met\n");

    Screen screen2;
    OrderedBatch same(4, screen2.writer());
    std::mutex mu;
    int inside = 0, most = 0;
    auto exclusive = [&] {
        {
            std::lock_guard lock(mu);
            most = std::max(most, ++inside);
        }
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(mu);
        --inside;
        return std::string("\n");
    };
    for (int i = 0; i < 4; ++i) same.add(file("x", exclusive, {"inode", "name" + std::to_string(i)}));
    same.finish();
    EXPECT_EQ(most, 1);
    EXPECT_EQ(screen2.text(), "x\nx\nx\nx\n");
}

TEST(OrderedBatch, WaitUntilIdleReturnsOnlyWhenTheBusyWorksAreDone) {
    Screen screen;
    OrderedBatch batch(2, screen.writer());
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> finished{false};
    batch.add(file("f ",
                   [&] {
                       open.wait();
                       finished = true;
                       return std::string("\n");
                   },
                   {"name"}, {"folder"}));
    EXPECT_TRUE(batch.waitUntilIdle({"other"}));
    auto waiter = std::async(std::launch::async, [&] {
        bool ok = batch.waitUntilIdle({"other", "folder"});
        return ok && finished.load();
    });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    gate.set_value();
    EXPECT_TRUE(waiter.get());
    batch.finish();
}

TEST(OrderedBatch, InterruptEndsTheRunningWorksAndStartsNoOther) {
    // The interrupt is process-wide and final, so the run happens in a child.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string out;
        std::mutex mu;
        std::atomic<int> running{0}, neverToRun{0};
        bool addsRefused = false;
        {
            OrderedBatch batch(2, [&](const std::string& t) {
                std::lock_guard lock(mu);
                out += t;
            });
            auto untilInterrupt = [&] {
                ++running;
                while (!interruptRequested()) std::this_thread::sleep_for(2ms);
                return std::string("✗ stopped\n");
            };
            auto late = [&] {
                ++neverToRun;
                return std::string("✓\n");
            };
            batch.add(file("1 ... ", untilInterrupt));
            batch.add(text("skip\n"));
            batch.add(file("2 ... ", untilInterrupt));
            batch.add(file("3 ... ", late));
            batch.add(file("4 ... ", late));
            while (running.load() < 2) std::this_thread::sleep_for(2ms);
            requestInterrupt(SIGINT);
            addsRefused = !batch.add(file("5 ... ", late)) && !batch.waitUntilIdle({"any"});
            batch.finish();
        }
        out += "[late works run: " + std::to_string(neverToRun.load()) +
               ", adds refused: " + (addsRefused ? "1" : "0") + "]";
        (void)!::write(pipeFds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, "1 ... ✗ stopped\nskip\n2 ... ✗ stopped\n[late works run: 0, adds refused: 1]");
}
