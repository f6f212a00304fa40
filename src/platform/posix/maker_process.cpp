#include "platform/posix/maker_process.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string_view>

namespace glimsor::posix {

namespace {

// The first line of a small file under /proc; empty when it cannot be read.
std::string readLine(const std::string& path, int* error = nullptr) {
    int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) {
        if (error) *error = errno;
        return {};
    }
    char buf[1024];
    ssize_t n = ::read(f, buf, sizeof buf - 1);
    ::close(f);
    if (n <= 0) return {};
    std::string s(buf, static_cast<size_t>(n));
    return s.substr(0, s.find('\n'));
}

// The 22nd field of /proc/<pid>/stat: when the process started, in clock ticks
// since boot. The name in field 2 may hold spaces, so count from its ")".
std::string startTime(const std::string& pid, int* error = nullptr) {
    const std::string stat = readLine("/proc/" + pid + "/stat", error);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) return field;
    }
    return {};
}

std::string word(std::string s) {
    for (char& c : s)
        if (c == ' ' || c == '\n' || c == '\t') c = '_';
    return s.empty() ? "-" : s;
}

std::string pidNamespace() {
    char buf[128];
    ssize_t n = ::readlink("/proc/self/ns/pid", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string hostName() {
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.nodename) : std::string();
}

struct Fields {
    std::string host, ns, boot, pid, start;
};

Fields parse(const std::string& record) {
    Fields f;
    std::istringstream in(record);
    in >> f.host >> f.ns >> f.boot >> f.pid >> f.start;
    return f;
}

}  // namespace

const std::string& thisProcessRecord() {
    static const std::string record = word(hostName()) + " " + word(pidNamespace()) + " " +
                                      word(readLine("/proc/sys/kernel/random/boot_id")) + " " +
                                      std::to_string(::getpid()) + " " + word(startTime("self"));
    return record;
}

bool recordedProcessEnded(const std::string& record) {
    const Fields them = parse(record), us = parse(thisProcessRecord());
    // Without the words that make a record exact, nothing can be told.
    for (const std::string* w : {&us.host, &us.ns, &us.boot, &us.start, &them.start})
        if (w->empty() || *w == "-") return false;
    if (them.host != us.host || them.ns != us.ns) return false;
    if (them.boot != us.boot) return true;
    if (them.pid.empty() || them.pid.find_first_not_of("0123456789") != std::string::npos) return false;
    int error = 0;
    const std::string now = startTime(them.pid, &error);
    if (now.empty()) return error == ENOENT;
    return now != them.start;
}

}  // namespace glimsor::posix
