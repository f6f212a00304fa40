/*
 * Turns the index linked into the executable into one table sorted by name, which the folder
 * listing scans and the lookup by name searches. The table is built on first use and kept until
 * the process exits; its entries only point at the linked bytes, so no file content is copied.
 */
#include "toolset/embedded_files.hpp"

#include <algorithm>
#include <cstdint>

namespace {

// Layout of one entry of the index that glimsor_embed writes in assembler.
struct RawEmbedded {
    const char* name;
    std::uint64_t nameSize;
    const unsigned char* data;
    std::uint64_t size;
};

}  // namespace

extern "C" const RawEmbedded glimsor_embedded_index[];
extern "C" const std::uint64_t glimsor_embedded_count;

namespace glimsor {

namespace {

std::vector<EmbeddedFile> buildTable() {
    std::vector<EmbeddedFile> files;
    files.reserve(glimsor_embedded_count);
    for (std::uint64_t i = 0; i < glimsor_embedded_count; ++i) {
        const RawEmbedded& raw = glimsor_embedded_index[i];
        files.push_back({std::string_view(raw.name, raw.nameSize), {raw.data, raw.size}});
    }
    // The build already sorts; sorting again keeps lookups correct whatever it did.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

}  // namespace

std::span<const EmbeddedFile> embeddedFiles() {
    // Built once, even when threads race to the first call, and not changed afterwards, so
    // pointers from findEmbedded stay valid.
    static const std::vector<EmbeddedFile> files = buildTable();
    return files;
}

std::vector<EmbeddedFile> listEmbeddedFolder(std::string_view folder) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    std::vector<EmbeddedFile> out;
    for (const auto& f : embeddedFiles()) {
        // For "lib", "lib/a" passes, but "library/a" fails on the character after the prefix; the
        // test below then drops "lib/sub/a".
        if (f.name.size() <= folder.size() + 1 || !f.name.starts_with(folder) || f.name[folder.size()] != '/') continue;
        std::string_view rest = f.name.substr(folder.size() + 1);
        if (rest.find('/') == std::string_view::npos) out.push_back(f);
    }
    return out;
}

const EmbeddedFile* findEmbedded(std::string_view name) {
    auto files = embeddedFiles();
    auto it = std::lower_bound(files.begin(), files.end(), name,
                               [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
    // lower_bound gives the first name not below the one sought, which may be a different one.
    if (it == files.end() || it->name != name) return nullptr;
    return &*it;
}

}  // namespace glimsor
