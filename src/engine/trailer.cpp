#include "engine/trailer.hpp"

#include <cstring>

#include "engine/paths.hpp"
#include "platform/files.hpp"

namespace glimsor {

bool IsCompressed(const std::string& path) {
    auto folder = openFolder(dirName(path));
    if (!folder) return false;
    // The kind is examined first, and the name then opened without following a
    // link, without waiting, and kept only when it is a regular file.
    const std::string name = baseName(path);
    auto before = statEntry(*folder, name);
    if (!before || !*before || !(*before)->isRegular()) return false;
    auto f = openEntryForReading(*folder, name);
    return f && IsCompressed(*f);
}

bool IsCompressed(const File& f) {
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
