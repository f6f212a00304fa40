/*
 * Limits how much work runs at once and keeps two workers off the same file. Callers block on a
 * counted slot or on a set of path keys until it is free, and closing either one wakes its waiters
 * empty-handed. Keys are built by resolving the folder of a path, then case-folded when they are
 * locked.
 */
#include "engine/concurrency.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/options.hpp"
#include "engine/paths.hpp"
#include "platform/files.hpp"

namespace glimsor {

// ---- SlotSemaphore -------------------------------------------------------

bool SlotSemaphore::acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || free_ > 0; });
    // Closing wins over a free slot, so no new work starts once the semaphore is closed.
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
    // Waiters want different keys, so waking just one might pick a caller that is still blocked
    // while another could go on.
    owner_->cv_.notify_all();
}

// Blocks until none of the keys is held; a caller that asks again for a key it still holds waits
// for itself. Returns nothing once closed.
std::optional<PathLocks::Hold> PathLocks::acquire(std::vector<std::string> keys) {
    for (auto& k : keys) k = caseFolded(k);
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
    // Only the folder is resolved, since the file itself may not exist yet. If that fails, the
    // cleaned path serves as the key, with links left unresolved.
    const fs::path dir = fs::canonical(fs::path(dirName(clean)), ec);
    if (ec) return clean;
    return joinPath(dir.string(), baseName(clean));
}

// ---- case ------------------------------------------------------------------

namespace {

// The small letter of the capitals that volumes which ignore case fold (their
// tables go further; a key folded less only waits less).
char32_t smallLetter(char32_t c) {
    // 0xD7 (the multiplication sign) and the unassigned 0x3A2 lie inside these ranges but have no
    // small letter.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

}  // namespace

std::string caseFolded(const std::string& key) {
    std::string out;
    out.reserve(key.size());
    for (size_t i = 0; i < key.size();) {
        const auto b = static_cast<unsigned char>(key[i]);
        // Only one- and two-byte letters have cases here; anything else is copied.
        if (b < 0x80) {
            out += static_cast<char>(smallLetter(b));
            ++i;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < key.size() &&
                   (static_cast<unsigned char>(key[i + 1]) & 0xC0) == 0x80) {
            // É is C3 89, which decodes to 0xC9, folds to 0xE9 and is written back as C3 A9.
            // Folding never changes the byte length.
            const char32_t c = smallLetter(((b & 0x1Fu) << 6) | (static_cast<unsigned char>(key[i + 1]) & 0x3Fu));
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            i += 2;
        } else {
            out += key[i++];
        }
    }
    return out;
}

bool sameEntryName(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (dirName(a) != dirName(b) || caseFolded(baseName(a)) != caseFolded(baseName(b))) return false;
    auto folder = openFolder(dirName(a));
    // Names that differ only in case are the same entry only if the folder says it ignores case;
    // one that cannot be opened counts as different.
    return folder && namesIgnoreCase(*folder) == true;
}

}  // namespace glimsor
