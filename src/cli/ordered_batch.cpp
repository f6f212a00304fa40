#include "cli/ordered_batch.hpp"

#include "platform/interrupt.hpp"

namespace glimsor {

namespace {

// Entries added but not yet printed. The walk may run this far ahead of the
// printed lines, so a slow file at the head leaves the workers busy with the
// ones after it, while the memory held stays small in a folder of millions.
constexpr int kWindow = 1024;

}  // namespace

OrderedBatch::OrderedBatch(int workers, std::function<void(const std::string&)> write)
    : write_(std::move(write)), window_(kWindow) {
    for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this] { workerLoop(); });
    printer_ = std::thread([this] { printerLoop(); });
}

OrderedBatch::~OrderedBatch() { finish(); }

bool OrderedBatch::add(BatchEntry entry) {
    if (!window_.acquire()) return false;
    {
        std::lock_guard lock(mu_);
        if (stopped_ || interruptRequested()) {
            stopLocked();
            window_.release();
            return false;
        }
        auto item = std::make_unique<Item>();
        item->entry = std::move(entry);
        if (item->entry.work) {
            for (const auto* keys : {&item->entry.lockKeys, &item->entry.busyKeys})
                for (const auto& k : *keys) ++busy_[k];
            queue_.push_back(item.get());
        }
        items_.push_back(std::move(item));
    }
    workCv_.notify_one();
    printCv_.notify_one();
    return true;
}

bool OrderedBatch::waitUntilIdle(const std::vector<std::string>& keys) {
    std::unique_lock lock(mu_);
    idleCv_.wait(lock, [&] { return stopped_ || !anyBusy(keys); });
    return !stopped_;
}

void OrderedBatch::finish() {
    if (finished_) return;
    finished_ = true;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    workCv_.notify_all();
    for (auto& t : workers_) t.join();
    {
        std::lock_guard lock(mu_);
        workersDone_ = true;
    }
    printCv_.notify_all();
    printer_.join();
}

bool OrderedBatch::anyBusy(const std::vector<std::string>& keys) const {
    for (const auto& k : keys)
        if (busy_.contains(k)) return true;
    return false;
}

void OrderedBatch::markIdle(Item& item) {
    for (const auto* keys : {&item.entry.lockKeys, &item.entry.busyKeys}) {
        for (const auto& k : *keys) {
            auto it = busy_.find(k);
            if (it != busy_.end() && --it->second == 0) busy_.erase(it);
        }
    }
    idleCv_.notify_all();
}

void OrderedBatch::stopLocked() {
    if (stopped_) return;
    stopped_ = true;
    // Works not started yet never start; their files stay untouched.
    for (Item* item : queue_) {
        item->state = State::Cancelled;
        markIdle(*item);
    }
    queue_.clear();
    window_.close();
    locks_.close();
    workCv_.notify_all();
    printCv_.notify_all();
    idleCv_.notify_all();
}

void OrderedBatch::workerLoop() {
    for (;;) {
        Item* item = nullptr;
        {
            std::unique_lock lock(mu_);
            workCv_.wait(lock, [&] { return !queue_.empty() || closed_ || stopped_; });
            if (queue_.empty()) return;
            item = queue_.front();
            queue_.pop_front();
            if (interruptRequested()) {
                item->state = State::Cancelled;
                markIdle(*item);
                stopLocked();
                continue;
            }
            item->state = State::Running;
        }
        std::string result;
        bool ran = false;
        // The item stays alive while Running: the printer only drops finished ones.
        if (auto hold = locks_.acquire(item->entry.lockKeys); hold && !interruptRequested()) {
            result = item->entry.work();
            ran = true;
        }
        {
            std::lock_guard lock(mu_);
            item->state = ran ? State::Done : State::Cancelled;
            item->result = std::move(result);
            markIdle(*item);
            // The interrupt also ended the other running works; the queue goes.
            if (interruptRequested()) stopLocked();
        }
        printCv_.notify_one();
    }
}

bool OrderedBatch::printable() const {
    if (silent_ || items_.empty()) return false;
    const Item& head = *items_.front();
    return head.state == State::Cancelled || !head.headPrinted || !head.entry.work || head.state == State::Done;
}

void OrderedBatch::printerLoop() {
    for (;;) {
        std::string text;
        int printed = 0;
        bool last = false;
        {
            std::unique_lock lock(mu_);
            printCv_.wait(lock, [&] { return printable() || workersDone_; });
            while (!silent_ && !items_.empty()) {
                Item& head = *items_.front();
                // After an interrupt the lines end where the untouched files begin.
                if (head.state == State::Cancelled) {
                    silent_ = true;
                    break;
                }
                if (!head.headPrinted) {
                    text += head.entry.head;
                    head.headPrinted = true;
                }
                if (head.entry.work && head.state != State::Done) break;
                text += head.result;
                if (head.entry.tail) text += head.entry.tail();
                items_.pop_front();
                ++printed;
            }
            last = workersDone_;
        }
        for (int i = 0; i < printed; ++i) window_.release();
        // Written outside the lock: a slow reader of the output holds up only
        // this thread. Only this thread writes, so the order stands.
        if (!text.empty()) write_(text);
        if (last) return;
    }
}

}  // namespace glimsor
