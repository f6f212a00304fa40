/*
 * Copies the arguments after argv[0] into strings, and writes text straight to descriptors 1 and
 * 2, giving up without a report when a write fails.
 */
#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace glimsor {

namespace {

void writeFd(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // A write may take only part: of 10 bytes with 4 taken, the next round sends the last 6.
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void writeStdout(std::string_view text) { writeFd(1, text); }
void writeStderr(std::string_view text) { writeFd(2, text); }

}  // namespace glimsor
