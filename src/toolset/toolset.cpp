#include "toolset/toolset.hpp"

#include <cstdlib>
#include <optional>
#include <vector>

#include "common/strformat.hpp"
#include "engine/tool_names.hpp"
#include "platform/files.hpp"
#include "platform/path_rules.hpp"
#include "platform/private_folder.hpp"
#include "platform/system.hpp"
#include "toolset/embedded_files.hpp"

namespace glimsor {

namespace {

constexpr const char kPrefix[] = "glimsor-lib-";
constexpr const char kToolNotWritten[] = "解压工具 %s 失败: %s";
constexpr const char kNoTools[] = "lib 目录为空，未找到任何压缩工具";

// The folder made by extractLib. It is held open and locked for the life of the
// process; the lock is what tells a later start that the folder is in use, and
// it goes away by itself when the process dies, however it dies.
std::optional<PrivateFolder> g_lib;

std::string envDir(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return {};
    std::string s(v);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string tempDir() { return temporaryFolder(); }

std::string cacheDir() {
    std::string c = envDir("XDG_CACHE_HOME");
    if (!c.empty()) return c;
    std::string home = homeFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home.empty() ? std::string() : home + "/.cache";
}

// Tools must be executable where they land: the temporary folder unless it is
// missing or its file system is mounted noexec, then the runtime folder, then
// the cache folder.
std::string chooseParent() {
    std::string tmp = tempDir();
    if (allowsPrograms(tmp)) return tmp;
    std::string run = envDir("XDG_RUNTIME_DIR");
    if (!run.empty() && dirExists(run) && allowsPrograms(run)) return run;
    std::string cache = cacheDir();
    if (!cache.empty() && makeDirs(cache, 0700) && allowsPrograms(cache)) return cache;
    // Nothing better: the tools will then fail to start with a clear error each.
    return tmp;
}

// Removes the "glimsor-lib-*" folders in `parent` that this program made, that
// belong to this user and that no running instance holds, i.e. left behind by a
// killed run. `made` is this start's own folder, when it is in `parent`.
void sweepAbandoned(const std::string& parent, const PrivateFolder* made) {
    if (auto folder = openFolder(parent)) removeAbandonedFolders(*folder, kPrefix, made);
}

Result<PrivateFolder> lockedTempFolder(const std::string& parent) {
    auto folder = openFolder(parent);
    if (!folder) return fail(folder.error());
    return PrivateFolder::create(*folder, parent, kPrefix);
}

Status writeTool(const PrivateFolder& dir, const std::string& name, std::span<const unsigned char> data) {
    auto f = createEntry(dir.handle(), name, 0755);
    if (!f) return fail(f.error());
    // Exactly 0755 whatever the umask says.
    if (auto st = setMode(*f, 0755); !st) return st;
    if (auto st = writeAll(*f, data.data(), data.size()); !st) return st;
    return closeFile(*f);
}

std::string executableDir() {
    std::string exe = executablePath();
    size_t sep = exe.size();
    while (sep > 0 && !isPathSeparator(exe[sep - 1])) --sep;
    if (sep == 0) return {};
    // Keep the separator of a root ("/", "C:\\").
    return sep - 1 < pathRootLength(exe) ? exe.substr(0, sep) : exe.substr(0, sep - 1);
}

std::string inFolder(const std::string& folder, const char* name) {
    return isPathSeparator(folder.back()) ? folder + name : folder + preferredSeparator() + name;
}

// Forgets the folder after a failed extraction; nothing half-filled stays.
Error abandon(Error e) {
    removeToolFolder();
    return e;
}

}  // namespace

Status extractLib() {
    // One folder per process: a second call replaces the first one's folder.
    removeToolFolder();

    std::vector<EmbeddedFile> entries = listEmbeddedFolder("lib");

    const std::string chosen = chooseParent();
    auto made = lockedTempFolder(chosen);
    if (!made) return fail(made.error());
    g_lib = std::move(*made);

    std::vector<std::string> parents{tempDir(), envDir("XDG_RUNTIME_DIR"), cacheDir()};
    for (size_t i = 0; i < parents.size(); ++i) {
        bool repeat = false;
        for (size_t j = 0; j < i; ++j) repeat = repeat || parents[j] == parents[i];
        if (!parents[i].empty() && !repeat) sweepAbandoned(parents[i], parents[i] == chosen ? &*g_lib : nullptr);
    }

    int written = 0;
    for (const auto& entry : entries) {
        std::string name(entry.name.substr(entry.name.rfind('/') + 1));
        if (auto st = writeTool(*g_lib, name, entry.data); !st) {
            return fail(
                abandon(Error::wrap(strprintf(kToolNotWritten, name.c_str(), st.error().text.c_str()), st.error())));
        }
        ++written;
    }
    if (written == 0) return fail(abandon(Error::plain(kNoTools)));
    return {};
}

std::string getLibDir() {
    if (g_lib && pathExists(inFolder(g_lib->path(), tools::kCjpeg))) return g_lib->path();
    // Beside the executable only: a "lib" in the working folder would run
    // whatever programs happen to sit wherever the user started us.
    if (std::string exe = executableDir(); !exe.empty()) {
        std::string lib = inFolder(exe, "lib");
        if (dirExists(lib)) return lib;
    }
    return {};
}

void removeToolFolder() {
    // The lock is released only after the removal, so no other start sweeps it meanwhile.
    g_lib.reset();
}

}  // namespace glimsor
