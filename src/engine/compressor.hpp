#pragma once
// The compression engine: one Compressor value per run (command line) or per
// file (desktop). It keeps no state and may be used from several threads.
#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "engine/options.hpp"

namespace glimsor {

// File names of the tool set, as stored and as unpacked.
namespace tools {
inline constexpr const char* kCjpeg = "cjpeg-mod";
inline constexpr const char* kPngquant = "pngquant-mod";
inline constexpr const char* kAdvpng = "advpng";
inline constexpr const char* kAdvdef = "advdef";
inline constexpr const char* kGifsicle = "gifsicle";
inline constexpr const char* kCwebp = "cwebp";
inline constexpr const char* kGif2webp = "gif2webp";
inline constexpr const char* kJpegtran = "jpegtran";
}  // namespace tools

// Suffixes of the files a compression leaves beside its input while it runs.
inline constexpr const char* kBackupSuffix = ".glimsor-backup";
inline constexpr const char* kBackupPartSuffix = ".glimsor-backup.part";

class Compressor {
public:
    Compressor(std::string libDir, CompressOptions opts);

    const std::string& libDir() const { return libDir_; }
    const CompressOptions& opts() const { return opts_; }

    // Compresses one file; returns the path of the kept result.
    Result<std::string> Compress(const std::string& path) const;

    std::string getOutputPath(const std::string& path) const;

    Result<std::string> compressJPEG(const std::string& input) const;
    Result<std::string> compressPNG(const std::string& input) const;
    Result<std::string> compressGIF(const std::string& input) const;
    Result<std::string> convertToWebp(const std::string& input) const;
    Result<std::string> imageToWebp(const std::string& input, const std::string& output) const;
    Result<std::string> gifToWebp(const std::string& input, const std::string& output) const;

private:
    std::string toolPath(const char* name) const;

    std::string libDir_;
    CompressOptions opts_;
};

Compressor NewCompressor(std::string libDir, CompressOptions opts);

// Copies `src` to `dst` with the source's permission bits (and owner, where allowed).
Status copyFile(const std::string& src, const std::string& dst);

// Address-space ceiling given to every tool run (bytes).
uint64_t toolMemoryLimit();

}  // namespace glimsor
