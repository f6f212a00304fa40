#pragma once
// Helpers for running several compressions at once, shared by the command
// line and the desktop: a slot count that can be closed, and locks by path so
// that two names of one file are never worked on at the same time.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace glimsor {

// Counting semaphore whose waiters can be sent away (when the run stops).
class SlotSemaphore {
public:
    explicit SlotSemaphore(int slots) : free_(slots) {}
    // False when the semaphore was closed before a slot came free.
    bool acquire();
    void release();
    void close();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int free_;
    bool closed_ = false;
};

// How many compressions run at once, for the command line's batch and the
// window alike: what is asked for (the machine's share, or the setting) held
// to the range the settings allow.
int filesAtOnce(int wanted);

// Keeps two compressions from touching the same files at once: a caller holds
// every key it names (input and output) or waits until none is held. Keys
// that differ only in case are one key: on a volume that ignores case (FAT,
// exFAT, Windows) they are one file, and elsewhere waiting costs little.
class PathLocks {
public:
    class Hold {
    public:
        Hold() = default;
        Hold(PathLocks* owner, std::vector<std::string> keys) : owner_(owner), keys_(std::move(keys)) {}
        Hold(Hold&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), keys_(std::move(o.keys_)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold();

    private:
        PathLocks* owner_ = nullptr;
        std::vector<std::string> keys_;
    };
    // Empty when the locks were closed while waiting.
    std::optional<Hold> acquire(std::vector<std::string> keys);
    void close();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::string> held_;
    bool closed_ = false;
};

// The name under which a path's files are locked: its folder resolved (links,
// "..", relative paths), so that two spellings of one file meet.
std::string pathLockKey(const std::string& path);

// `key` as names compare where case does not count.
std::string caseFolded(const std::string& key);
// Whether two keys (pathLockKey) name one entry as the file system looks names
// up: equal, or in one folder that ignores case and equal but for it (asked of
// that folder, see namesIgnoreCase).
bool sameEntryName(const std::string& a, const std::string& b);

}  // namespace glimsor
