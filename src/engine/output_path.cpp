#include "engine/compressor.hpp"
#include "engine/folder_structure.hpp"
#include "engine/paths.hpp"
#include "platform/files.hpp"

namespace glimsor {

Compressor::Compressor(std::string libDir, CompressOptions opts) : libDir_(std::move(libDir)), opts_(std::move(opts)) {}

Compressor NewCompressor(std::string libDir, CompressOptions opts) {
    return Compressor(std::move(libDir), std::move(opts));
}

std::string Compressor::toolPath(const char* name) const { return libDir_ + "/" + name; }

std::string Compressor::getOutputPath(const std::string& path) const {
    std::string dir = dirName(path);
    std::string base = baseName(path);
    if (opts_.OutputMode == OutputMode::Custom && !opts_.OutputDir.empty()) {
        // A subfolder that would leave OutputDir is refused by Compress; no
        // folder is made for it here either.
        const bool sub = !opts_.OutputSubfolder.empty() && staysInside(opts_.OutputSubfolder);
        dir = sub ? joinPath(opts_.OutputDir, opts_.OutputSubfolder) : opts_.OutputDir;
        // A failure shows up later, when the encoder writes into the folder.
        (void)makeDirs(dir, 0755);
    }
    // Every format other than "keep" is a WebP conversion; a name that kept its
    // extension would make the encoder overwrite its own input with WebP data.
    if (opts_.Format != CompressFormat::Original) {
        size_t dot = base.find_last_of('.');
        if (dot != std::string::npos) base.erase(dot);
        base += ".webp";
    }
    return joinPath(dir, base);
}

}  // namespace glimsor
