// Copying and reading through the open files' own reads and writes works
// alike on every system and whatever the names of the files have become meanwhile.
#include <algorithm>
#include <string>

#include "platform/files.hpp"

namespace glimsor {

Result<int64_t> copyData(const File& from, const File& to, int64_t limit) {
    constexpr size_t kChunk = size_t{1} << 20;
    std::string buf(static_cast<size_t>(std::clamp<int64_t>(limit, 0, kChunk)), '\0');
    int64_t at = 0;
    while (at < limit) {
        auto got = readAt(from, at, buf.data(), static_cast<size_t>(std::min<int64_t>(limit - at, buf.size())));
        if (!got) return fail(got.error());
        if (*got == 0) break;
        if (auto w = writeAll(to, buf.data(), *got); !w) return fail(w.error());
        at += static_cast<int64_t>(*got);
    }
    return at;
}

Result<std::string> readUpTo(const File& f, int64_t size) {
    std::string bytes(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    auto n = readAt(f, 0, bytes.data(), bytes.size());
    if (!n) return fail(n.error());
    bytes.resize(*n);
    return bytes;
}

}  // namespace glimsor
