/*
 * Forks a child that gives up its groups, gid and uid for good, runs the callback, and hands the
 * result back through the exit status, so only its low eight bits arrive.
 */
#include "support/other_user.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

int runAsOtherUser(const std::function<int()>& fn) {
    pid_t pid = ::fork();
    if (pid < 0) return 99;
    if (pid == 0) {
        // Groups and gid go first: once the uid is given up, the process may no longer change
        // them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(99);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testing_support
