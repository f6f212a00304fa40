/*
 * Copies one file by letting the kernel move the bytes with sendfile into a ".part" sibling of the
 * destination, which takes on the source's mode and owner before it is renamed into place.
 */
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "platform/files.hpp"

namespace glimsor {

// The copy is written under a temporary name, flushed, and only then renamed to
// `dst`, so a file named `dst` is always complete.
Status copyFile(const std::string& src, const std::string& dst) {
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no writer.
    auto in = openFile(src, O_RDONLY | O_NONBLOCK);
    if (!in) return fail(in.error());
    const std::string part = dst + ".part";
    auto out = openFile(part, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!out) return fail(out.error());

    auto cleanup = [&](Error e) -> Status {
        out->reset();
        removeQuietly(part);
        return fail(std::move(e));
    };
    while (true) {
        // With a null offset the input's own file position advances, so a short transfer or an
        // EINTR retry goes on where the last call stopped.
        ssize_t n = ::sendfile(out->get(), in->get(), nullptr, 1 << 30);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return cleanup(Error::plain(strprintf("copy %s: %s", src.c_str(), std::strerror(errno))));
        }
    }
    auto st = statPath(src);
    if (!st) return cleanup(st.error());
    if (auto r = adoptModeOwnerAndSync(out->get(), *st); !r) return cleanup(r.error());
    out->reset();
    if (auto r = renamePath(part, dst); !r) {
        removeQuietly(part);
        return r;
    }
    return {};
}

}  // namespace glimsor
