// Linux: loads the desktop module stored in the executable and runs its window.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/strformat.hpp"
#include "desktop/entry/desktop_entry.hpp"
#include "platform/files.hpp"
#include "toolset/embedded_files.hpp"

namespace glimsor {

namespace {
constexpr const char kModuleName[] = "desktop/glimsor-desktop.so";
}

Result<int> runDesktopModule() {
    const EmbeddedFile* module = findEmbedded(kModuleName);
    if (!module) return fail(strprintf("%s is not stored in this executable", kModuleName));
    // An anonymous in-memory file: nothing to write to disk or to remove afterwards.
    File fd(::memfd_create("glimsor-desktop", MFD_CLOEXEC));
    if (!fd) return fail(strprintf("memfd_create: %s", std::strerror(errno)));
    if (auto w = writeAll(fd, module->data.data(), module->data.size()); !w) return fail(w.error());
    const std::string path = strprintf("/proc/self/fd/%d", static_cast<int>(fd.native()));
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(strprintf("dlopen: %s", ::dlerror()));
    using Entry = int (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "glimsor_desktop_main"));
    if (!entry) return fail(strprintf("dlsym: %s", ::dlerror()));
    // The module stays loaded until exit: GTK keeps threads and handlers alive.
    return entry();
}

}  // namespace glimsor
