#pragma once
// Files stored inside the executable at build time (see glimsor_embed in
// cmake/Toolset.cmake): the tool set under "lib/", the page under "page/" and the
// window code under "desktop/".
#include <span>
#include <string_view>
#include <vector>

namespace glimsor {

struct EmbeddedFile {
    std::string_view name;  // "lib/<tool>", "page/index.html", ...
    std::span<const unsigned char> data;
};

// Every stored file, sorted by name (byte order).
std::span<const EmbeddedFile> embeddedFiles();
// The files directly inside `folder` ("lib" or "lib/"), in name order.
std::vector<EmbeddedFile> listEmbeddedFolder(std::string_view folder);
// The stored file with exactly this name, or nullptr.
const EmbeddedFile* findEmbedded(std::string_view name);

}  // namespace glimsor
