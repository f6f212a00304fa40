#include "engine/concurrency.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/options.hpp"
#include "engine/paths.hpp"

namespace glimsor {

// ---- SlotSemaphore -------------------------------------------------------

bool SlotSemaphore::acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || free_ > 0; });
    if (closed_) return false;
    --free_;
    return true;
}

void SlotSemaphore::release() {
    {
        std::lock_guard lock(mu_);
        ++free_;
    }
    cv_.notify_one();
}

void SlotSemaphore::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

// ---- how many at once ---------------------------------------------------

int filesAtOnce(int wanted) { return std::clamp(wanted, kThreadsRange.min, kThreadsRange.max); }

// ---- PathLocks -----------------------------------------------------------

PathLocks::Hold::~Hold() {
    if (!owner_) return;
    {
        std::lock_guard lock(owner_->mu_);
        for (const auto& k : keys_) owner_->held_.erase(k);
    }
    owner_->cv_.notify_all();
}

std::optional<PathLocks::Hold> PathLocks::acquire(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::unique_lock lock(mu_);
    // All keys at once or none, so two callers can never each hold half.
    cv_.wait(lock, [&] {
        return closed_ || std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return held_.count(k) > 0; });
    });
    if (closed_) return std::nullopt;
    held_.insert(keys.begin(), keys.end());
    return std::optional<Hold>(std::in_place, this, std::move(keys));
}

void PathLocks::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

std::string pathLockKey(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    const std::string clean = cleanPath(ec ? path : absolute.string());
    const fs::path dir = fs::canonical(fs::path(dirName(clean)), ec);
    if (ec) return clean;
    return joinPath(dir.string(), baseName(clean));
}

}  // namespace glimsor
