/*
 * Answers questions about this process and its machine straight from system calls, the environment
 * and the account database. The functions keep no state between calls, but allowManyOpenFiles
 * changes the limit of the whole process. Failures come back as ordinary values such as an empty
 * string or -1, so callers must test for them.
 */
#include "platform/system.hpp"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace glimsor {

std::string executablePath() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long path silently, so a full buffer counts as failure: 4095 bytes pass,
    // 4096 do not.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::string currentFolder() {
    // No size limit is known in advance: grow until the name fits.
    for (size_t size = 4096; size <= (size_t{1} << 20); size *= 2) {
        std::string buf(size, '\0');
        if (::getcwd(buf.data(), buf.size())) {
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        // Only ERANGE means the buffer was too small; a larger one would not cure another error.
        if (errno != ERANGE) return {};
    }
    return {};
}

bool systemHasCloudFiles() { return false; }

std::string temporaryFolder() {
    std::string t;
    if (const char* v = std::getenv("TMPDIR"); v && *v) t = v;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    // "/var/tmp//" has become "/var/tmp" here, while a lone "/" stays.
    return t.empty() ? "/tmp" : t;
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

std::string homeFolder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string applicationStateFolder() {
    if (const char* v = std::getenv("XDG_STATE_HOME"); v && v[0] == '/') return std::string(v) + "/glimsor";
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.local/state/glimsor";
}

uint64_t allowManyOpenFiles() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        // The answer changes only if the raise succeeded: soft 1024 and hard 4096 give 4096, or
        // 1024 when refused.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(lim.rlim_cur);
}

uint64_t physicalMemoryBytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Widened before multiplying, since a 32-bit long would overflow: 2,000,000 pages of 4096
    // bytes make 8,192,000,000.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

void prepareProcess() {}

bool allowsPrograms(const std::string& folder) {
    struct statvfs vfs {};
    return ::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) == 0;
}

int64_t freeDiskBytes(const std::string& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return -1;
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize, not f_bsize.
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

}  // namespace glimsor
