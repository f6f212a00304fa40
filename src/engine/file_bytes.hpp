#pragma once
// Sequential reads of an open file at a position that may also jump ahead,
// through one buffer: for the engine's walks over image structure.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/files.hpp"

namespace glimsor {

class FileBytes {
public:
    explicit FileBytes(const File& file) : file_(file), buf_(64 * 1024) {}
    int64_t pos = 0;

    bool read(void* out, size_t n) {
        auto* o = static_cast<unsigned char*>(out);
        while (n > 0) {
            if (!buffered() && !refill()) return false;
            const size_t at = static_cast<size_t>(pos - start_);
            const size_t k = std::min(n, len_ - at);
            std::memcpy(o, buf_.data() + at, k);
            o += k;
            n -= k;
            pos += static_cast<int64_t>(k);
        }
        return true;
    }

    // The next byte, or -1 at the end of the file (or on a read error).
    int next() {
        if (!buffered() && !refill()) return -1;
        return buf_[static_cast<size_t>(pos++ - start_)];
    }

    // Moves to the next byte equal to `value` (not past it); false at the end.
    bool seek(unsigned char value) {
        for (;;) {
            if (!buffered() && !refill()) return false;
            const size_t at = static_cast<size_t>(pos - start_);
            const void* hit = std::memchr(buf_.data() + at, value, len_ - at);
            if (hit) {
                pos = start_ + (static_cast<const unsigned char*>(hit) - buf_.data());
                return true;
            }
            pos = start_ + static_cast<int64_t>(len_);
        }
    }

private:
    bool buffered() const { return pos >= start_ && pos < start_ + static_cast<int64_t>(len_); }

    bool refill() {
        auto got = readAt(file_, pos, buf_.data(), buf_.size());
        if (!got || *got == 0) return false;
        start_ = pos;
        len_ = *got;
        return true;
    }

    const File& file_;
    std::vector<unsigned char> buf_;
    int64_t start_ = 0;
    size_t len_ = 0;
};

}  // namespace glimsor
