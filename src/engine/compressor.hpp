#pragma once
// The compression engine: one Compressor value per run (command line) or per
// file (desktop). It keeps no state and may be used from several threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "engine/options.hpp"
#include "platform/files.hpp"

namespace glimsor {

class File;
struct InputFile;
struct WorkResult;
class KeptOriginals;
class StopSwitch;

// One file to compress, as a caller has it.
struct CompressInput {
    std::string path;
    // The open folder that holds it, when the caller reached it through open
    // folders (a walk): the file is then opened by its name there and `path`
    // only names it, so a folder swapped for a link meanwhile leads nowhere
    // else, and a path past the system's length limit still works.
    OpenFolderPtr folder;
    // A file that carries the mark is left as it is. Looked at on the opened,
    // locked file: another run may have marked it since the caller looked.
    bool skipMarked = false;
    // Given: once requested, the running tool ends, no other starts, and the
    // file is left as it is (the call fails) unless its result already
    // took its place.
    const StopSwitch* stop = nullptr;
};

struct Compressed {
    std::string path;        // the kept result (the input's own path when it was kept)
    int64_t size = 0;        // of that file now
    bool wasMarked = false;  // skipped: it already carries the mark (skipMarked)
    // The file at `path` as this call left it (what it wrote, or the input it
    // held); none when that could not be told. Whoever shows it later opens
    // the file by this, not by what the path names then.
    std::optional<FileIdentity> identity;
    int quality = 0;  // the quality a size limit chose; 0 without one
    // The kept result's dimensions in pixels; 0 when not known.
    int width = 0;
    int height = 0;
    // What was done besides compressing, to be shown with the result
    // ("尺寸缩小到 ...", "HEIC → JPEG"); empty for nothing.
    std::string note = {};
};

class Compressor {
public:
    Compressor(std::string toolFolder, CompressOptions opts);

    // Compresses one file; returns the path of the kept result (the input's own
    // path when a larger result was dropped).
    Result<std::string> Compress(const std::string& path) const;
    Result<Compressed> Compress(const CompressInput& input) const;

    // Where the result of `path` goes. Names a path and makes nothing: the
    // folder is made when the work is planned.
    std::string getOutputPath(const std::string& path) const;

    const CompressOptions& options() const { return opts_; }

    // The window's undo: every result this compressor places is reported to
    // `keeper`, which keeps the original of a replaced photo first. The
    // command line sets none.
    void keepOriginalsIn(KeptOriginals* keeper) { keeper_ = keeper; }

private:
    // The result's path and its size now.
    struct Kept {
        std::string path;
        int64_t size = 0;
        std::optional<FileIdentity> identity;
    };
    Result<Kept> keep(InputFile& input, WorkResult& result) const;
    // A result that does not replace the input takes its name in the output
    // folder, over nothing or over an earlier result of the program only.
    Result<Kept> placeElsewhere(const InputFile& input, WorkResult& result, const Result<FileStat>& before) const;
    Status takeOver(const InputFile& input, const File& result) const;

    std::string toolFolder_;
    CompressOptions opts_;
    KeptOriginals* keeper_ = nullptr;
};

Compressor NewCompressor(std::string toolFolder, CompressOptions opts);

// An error of Compress that says the file was left as it is on purpose: the
// tools would have lost part of it (an animation's frames, a motion photo's
// video, what a damaged JPEG still holds, the other names of a hard-linked
// photo). Its text says why and names the file.
bool isLeftAsIs(const Error& e);
// Makes such an error.
Error leftAsIs(std::string text, Fault why = Fault::none);

// Address-space ceiling given to every tool run (bytes; memory_limit.cpp).
uint64_t toolMemoryLimit();

}  // namespace glimsor
