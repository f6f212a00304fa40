#include <unistd.h>

#include <algorithm>

#include "engine/compressor.hpp"

namespace glimsor {

// Every tool run gets an address-space ceiling. Hostile headers (a JPEG or GIF
// claiming 64000x64000 pixels, a PNG bomb) otherwise make a tool allocate tens
// of gigabytes before failing, and in the desktop mode several run at once.
// A quarter of physical memory, within [1 GiB, 4 GiB]: 4 GiB leaves real photos
// of well over 100 megapixels (progressive JPEGs included) room to encode, and on
// small machines four parallel runs still fit in memory.
uint64_t toolMemoryLimit() {
    static const uint64_t limit = [] {
        constexpr uint64_t GiB = 1ull << 30;
        long pages = ::sysconf(_SC_PHYS_PAGES);
        long pageSize = ::sysconf(_SC_PAGESIZE);
        uint64_t phys = (pages > 0 && pageSize > 0) ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 4 * GiB;
        return std::clamp<uint64_t>(phys / 4, 1 * GiB, 4 * GiB);
    }();
    return limit;
}

}  // namespace glimsor
