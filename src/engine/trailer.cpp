#include "engine/trailer.hpp"

#include <cstring>

#include "platform/files.hpp"

namespace glimsor {

bool IsCompressed(const std::string& path) {
    // The kind is examined before anything is opened: only a regular file (a
    // link's target included) is, and then without waiting.
    auto st = statPath(path);
    // Looking would download a file that is online only.
    if (!st || !st->isRegular() || st->onlineOnly) return false;
    auto f = openForReading(path);
    return f && IsCompressed(*f);
}

bool IsCompressed(const File& f) {
    auto st = statFile(f);
    if (!st || !st->isRegular() || st->onlineOnly || st->size < static_cast<int64_t>(kTrailer.size())) return false;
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
