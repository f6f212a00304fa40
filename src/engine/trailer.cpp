#include "engine/trailer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/files.hpp"

namespace glimsor {

bool IsCompressed(const std::string& path) {
    // O_NONBLOCK: a FIFO named like an image must not stall the caller.
    auto fd = openFile(path, O_RDONLY | O_NONBLOCK);
    if (!fd) return false;
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kTrailer.size()))
        return false;
    char buf[kTrailer.size()];
    ssize_t n = ::pread(fd->get(), buf, sizeof buf, st.st_size - static_cast<off_t>(sizeof buf));
    return n == static_cast<ssize_t>(sizeof buf) && std::memcmp(buf, kTrailer.data(), sizeof buf) == 0;
}

Status markCompressed(const std::string& path) {
    auto fd = openFile(path, O_WRONLY | O_APPEND);
    if (!fd) return fail(fd.error());
    return writeAll(fd->get(), kTrailer.data(), kTrailer.size());
}

}  // namespace glimsor
