/*
 * A forked child makes the folder with one entry in it, sends the path through a pipe and ends
 * without running destructors, so the folder stays on disk with no living owner. The parent reads
 * until end of file, then reaps the child; an empty path means that a step failed.
 */
#include "support/abandoned_folder.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/private_folder.hpp"

namespace testing_support {

std::string makeAbandonedFolder(const std::string& parent, const std::string& prefix) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        auto folder = glimsor::openFolder(parent);
        auto made = folder ? glimsor::PrivateFolder::create(*folder, parent, prefix)
                           : glimsor::Result<glimsor::PrivateFolder>(std::unexpected(folder.error()));
        if (made && glimsor::createEntry(made->handle(), "partial", 0600)) {
            const std::string& path = made->path();
            (void)!::write(pipeFds[1], path.data(), path.size());
        }
        ::_exit(0);  // as if killed: nothing is cleaned up
    }
    ::close(pipeFds[1]);
    std::string path;
    char buf[512];
    // The parent's own write end must be closed by now, or read would never report end of file.
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) path.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    // After a failed fork pid is -1, and waitpid(-1) would wait for any child of the test program.
    if (pid > 0) ::waitpid(pid, &status, 0);
    return path;
}

}  // namespace testing_support
