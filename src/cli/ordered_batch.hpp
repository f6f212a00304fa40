#pragma once
// Runs the command line's compressions several at once while its standard
// output reads exactly as if they ran one after another: entries are printed
// in the order they were added, each as soon as everything before it is out.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/concurrency.hpp"

namespace glimsor {

struct BatchEntry {
    // Printed when the entry's turn comes, before its work has finished.
    std::string head;
    // Runs on a worker; its text completes the head once the work is done.
    std::function<std::string()> work;
    // Runs when the entry's turn comes, after the work: text that depends on
    // the entries before it (a folder's summary).
    std::function<std::string()> tail;
    // Held while the work runs: entries sharing a key never run at once.
    std::vector<std::string> lockKeys;
    // Busy from the moment the entry is added until its work is done, with
    // the lock keys (see waitUntilIdle).
    std::vector<std::string> busyKeys;
};

class OrderedBatch {
public:
    // `workers` works run at once; `write` receives the text, in order, from
    // one thread at a time.
    OrderedBatch(int workers, std::function<void(const std::string&)> write);
    OrderedBatch(const OrderedBatch&) = delete;
    OrderedBatch& operator=(const OrderedBatch&) = delete;
    ~OrderedBatch();

    // False once the run was interrupted: the caller stops adding.
    bool add(BatchEntry entry);
    // Waits until no work added so far that is busy with any of `keys` is
    // left; false once the run was interrupted.
    bool waitUntilIdle(const std::vector<std::string>& keys);
    // Waits for every work and prints the rest; after an interrupt, prints in
    // order up to the first entry whose work never started.
    void finish();

private:
    enum class State { Waiting, Running, Done, Cancelled };
    struct Item {
        BatchEntry entry;
        State state = State::Waiting;
        bool headPrinted = false;
        std::string result;
    };

    void workerLoop();
    void printerLoop();
    bool printable() const;                                    // under mu_
    void stopLocked();                                         // under mu_
    void markIdle(Item& item);                                 // under mu_
    bool anyBusy(const std::vector<std::string>& keys) const;  // under mu_

    std::function<void(const std::string&)> write_;
    // Bounds how far the walk may run ahead of the printed lines.
    SlotSemaphore window_;
    PathLocks locks_;

    std::mutex mu_;
    std::condition_variable workCv_;           // a work was queued, or no more will come
    std::condition_variable printCv_;          // the head may be printable
    std::condition_variable idleCv_;           // a busy key was released
    std::deque<std::unique_ptr<Item>> items_;  // not yet printed, in order
    std::deque<Item*> queue_;                  // works not yet started, in order
    std::map<std::string, int> busy_;
    bool closed_ = false;   // no more entries will be added
    bool stopped_ = false;  // interrupted
    bool workersDone_ = false;
    bool silent_ = false;  // an interrupt ended the printed lines

    std::vector<std::thread> workers_;
    std::thread printer_;
    bool finished_ = false;
};

}  // namespace glimsor
