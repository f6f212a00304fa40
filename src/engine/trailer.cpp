#include "engine/trailer.hpp"

#include <cstring>

#include "platform/files.hpp"

namespace glimsor {

bool IsCompressed(const std::string& path) {
    // Opened without waiting: a FIFO named like an image must not stall the caller.
    auto f = openForReading(path);
    return f && isMarked(*f);
}

bool isMarked(const File& f) {
    auto st = statFile(f);
    if (!st || !st->isRegular() || st->size < static_cast<int64_t>(kTrailer.size())) return false;
    char buf[kTrailer.size()];
    auto n = readAt(f, st->size - static_cast<int64_t>(sizeof buf), buf, sizeof buf);
    return n && *n == sizeof buf && std::memcmp(buf, kTrailer.data(), sizeof buf) == 0;
}

Status markCompressed(const std::string& path) {
    auto f = openForAppending(path);
    if (!f) return fail(f.error());
    return markCompressed(*f);
}

Status markCompressed(const File& appendable) { return writeAll(appendable, kTrailer.data(), kTrailer.size()); }

}  // namespace glimsor
