#include "toolset/toolset.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/strformat.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"
#include "toolset/embedded_files.hpp"

namespace glimsor {

namespace {

constexpr const char kPrefix[] = "glimsor-lib-";
constexpr const char kProbeTool[] = "cjpeg-mod";

// The folder made by extractLib, and an flock on it held for the life of the
// process. The lock is what tells a later start that the folder is in use; it
// goes away by itself when the process dies, however it dies.
std::string g_libDir;
UniqueFd g_lockFd;

std::string envDir(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return {};
    std::string s(v);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string tempDir() {
    std::string t = envDir("TMPDIR");
    return t.empty() ? "/tmp" : t;
}

std::string cacheDir() {
    std::string c = envDir("XDG_CACHE_HOME");
    if (!c.empty()) return c;
    std::string home = envDir("HOME");
    if (home.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    return home.empty() ? std::string() : home + "/.cache";
}

bool mountedNoexec(const std::string& dir) {
    struct statvfs vfs{};
    return ::statvfs(dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0;
}

// Tools must be executable where they land: the temporary folder unless its
// file system is mounted noexec, then the runtime folder, then the cache folder.
std::string chooseParent() {
    std::string tmp = tempDir();
    if (!mountedNoexec(tmp)) return tmp;
    std::string run = envDir("XDG_RUNTIME_DIR");
    if (!run.empty() && dirExists(run) && !mountedNoexec(run)) return run;
    std::string cache = cacheDir();
    if (!cache.empty() && makeDirs(cache, 0700) && !mountedNoexec(cache)) return cache;
    // Nothing better: the tools will then fail to start with a clear error each.
    return tmp;
}

// Removes the "glimsor-lib-*" folders in `parent` that belong to this user and
// that no running instance holds, i.e. left behind by a killed run. Costs one
// directory read plus an open and a lock attempt per matching name.
void sweepAbandoned(const std::string& parent) {
    DIR* dir = ::opendir(parent.c_str());
    if (!dir) return;
    uid_t me = ::geteuid();
    while (dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        UniqueFd fd(::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) continue;
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live instance holds it
        // Removed while locked, so an instance that has just made this folder and
        // is about to lock it notices it lost the race (see lockedTempFolder).
        removeTree(parent + "/" + e->d_name);
    }
    ::closedir(dir);
}

// mkdtemp plus the lock. A sweeping instance may remove the folder between the
// two steps; then the lock is taken on a removed folder, which the inode check
// catches, and a new name is drawn.
Result<std::string> lockedTempFolder(const std::string& parent) {
    for (int attempt = 1;; ++attempt) {
        std::string path = parent + "/" + kPrefix + "XXXXXX";
        if (!::mkdtemp(path.data())) return fail(osError("mkdtemp", path, errno));
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            int err = errno;
            if (err != ENOENT) {
                ::rmdir(path.c_str());
                return fail(osError("open", path, err));
            }
        } else if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            struct stat held{}, now{};
            if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
                held.st_ino == now.st_ino) {
                g_lockFd = std::move(fd);
                return path;
            }
        }
        // Otherwise a sweeping instance has it and is removing it.
        if (attempt == 5) return fail(osError("lock", path, EWOULDBLOCK));
    }
}

Status writeTool(int dirFd, const std::string& dirPath, const std::string& name,
                 std::span<const unsigned char> data) {
    std::string path = dirPath + "/" + name;
    UniqueFd fd(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
    if (!fd) return fail(osError("open", path, errno));
    // Exactly 0755 whatever the umask says.
    if (::fchmod(fd.get(), 0755) != 0) return fail(osError("chmod", path, errno));
    if (auto st = writeAll(fd.get(), data.data(), data.size()); !st) return st;
    if (::close(fd.release()) != 0) return fail(osError("close", path, errno));
    return {};
}

std::string executableDir() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<size_t>(n));
    size_t slash = buf.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : buf.substr(0, slash);
}

// Forgets the folder after a failed extraction; nothing half-filled stays.
Error abandon(Error e) {
    removeLibDir();
    return e;
}

}  // namespace

Status extractLib() {
    // One folder per process: a second call replaces the first one's folder.
    removeLibDir();

    std::vector<EmbeddedFile> entries = listEmbeddedFolder("lib");

    std::vector<std::string> parents{tempDir(), envDir("XDG_RUNTIME_DIR"), cacheDir()};
    for (size_t i = 0; i < parents.size(); ++i) {
        bool repeat = false;
        for (size_t j = 0; j < i; ++j) repeat = repeat || parents[j] == parents[i];
        if (!parents[i].empty() && !repeat) sweepAbandoned(parents[i]);
    }

    auto made = lockedTempFolder(chooseParent());
    if (!made) return fail(made.error());
    g_libDir = *made;

    int written = 0;
    for (const auto& entry : entries) {
        std::string name(entry.name.substr(entry.name.rfind('/') + 1));
        const EmbeddedFile* stored = findEmbedded(entry.name);
        if (!stored) {
            Error cause = Error::plain(strprintf("open %s: file does not exist", std::string(entry.name).c_str()));
            return fail(abandon(Error::wrap(
                strprintf("读取内嵌工具 %s 失败: %s", name.c_str(), cause.text.c_str()), std::move(cause))));
        }
        if (auto st = writeTool(g_lockFd.get(), g_libDir, name, stored->data); !st) {
            return fail(abandon(Error::wrap(
                strprintf("解压工具 %s 失败: %s", name.c_str(), st.error().text.c_str()), st.error())));
        }
        ++written;
    }
    if (written == 0) return fail(abandon(Error::plain("lib 目录为空，未找到任何压缩工具")));
    return {};
}

std::string getLibDir() {
    if (!g_libDir.empty() && pathExists(g_libDir + "/" + kProbeTool)) return g_libDir;
    // Beside the executable only: a "lib" in the working folder would run
    // whatever programs happen to sit wherever the user started us.
    if (std::string exe = executableDir(); !exe.empty()) {
        std::string lib = exe == "/" ? "/lib" : exe + "/lib";
        if (dirExists(lib)) return lib;
    }
    return {};
}

void removeLibDir() {
    if (!g_libDir.empty()) removeTree(g_libDir);
    g_libDir.clear();
    // Released only after the removal, so no other start sweeps it meanwhile.
    g_lockFd.reset();
}

}  // namespace glimsor
