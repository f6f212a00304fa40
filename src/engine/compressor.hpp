#pragma once
// The compression engine: one Compressor value per run (command line) or per
// file (desktop). It keeps no state and may be used from several threads.
#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "engine/options.hpp"
#include "engine/tool_names.hpp"

namespace glimsor {

struct InputFile;
struct WorkResult;
class KeptOriginals;

class Compressor {
public:
    Compressor(std::string libDir, CompressOptions opts);

    const std::string& libDir() const { return libDir_; }
    const CompressOptions& opts() const { return opts_; }

    // Compresses one file; returns the path of the kept result (the input's own
    // path when a larger result was dropped).
    Result<std::string> Compress(const std::string& path) const;

    std::string getOutputPath(const std::string& path) const;

    // The window's undo: every result this compressor places is reported to
    // `keeper`, which keeps the original of a replaced photo first. The
    // command line sets none.
    void keepOriginalsIn(KeptOriginals* keeper) { keeper_ = keeper; }

private:
    // The encoders: each runs its tools on the opened input and leaves the
    // finished result in a private work folder beside where it is to go.
    Result<WorkResult> compressJPEG(const InputFile& input) const;
    Result<WorkResult> compressPNG(const InputFile& input) const;
    Result<WorkResult> compressGIF(const InputFile& input) const;
    Result<WorkResult> convertToWebp(const InputFile& input) const;
    Result<WorkResult> imageToWebp(const InputFile& input, const std::string& output) const;
    Result<WorkResult> gifToWebp(const InputFile& input, const std::string& output) const;

    Result<WorkResult> encode(const InputFile& input) const;
    Result<std::string> keep(InputFile& input, WorkResult& result) const;
    std::string toolPath(const char* name) const;

    std::string libDir_;
    CompressOptions opts_;
    KeptOriginals* keeper_ = nullptr;
};

Compressor NewCompressor(std::string libDir, CompressOptions opts);

// Address-space ceiling given to every tool run (bytes).
uint64_t toolMemoryLimit();

}  // namespace glimsor
