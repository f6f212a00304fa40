#include "support/abandoned_folder.hpp"

#include <windows.h>

#include "platform/files.hpp"
#include "platform/private_folder.hpp"

namespace testing_support {

std::string makeAbandonedFolder(const std::string& parent, const std::string& prefix) {
    auto folder = glimsor::openFolder(parent);
    if (!folder) return {};
    auto made = glimsor::PrivateFolder::create(*folder, parent, prefix);
    if (!made || !glimsor::createEntry(made->handle(), "partial", 0600)) return {};
    const std::string path = made->path();
    // A process that dies leaves its handles closed and nothing cleaned up:
    // the handle goes, the value is never destroyed.
    CloseHandle(reinterpret_cast<HANDLE>(made->handle().native()));
    new glimsor::PrivateFolder(std::move(*made));
    return path;
}

}  // namespace testing_support
