#pragma once
// The records that App's calls take and give, as the page knows them (their
// JSON form is in settings_json).
#include <cstdint>
#include <string>
#include <vector>

namespace glimsor {

// The settings record as the page sends and receives it.
struct Settings {
    std::string outputMode;
    std::string outputDir;
    int format = 0;
    int jpegQuality = 0;
    int pngQualityMin = 0;
    int pngQualityMax = 0;
    int gifLossy = 0;
    int threads = 0;
    // On unless the record says otherwise: a page that does not know the key
    // keeps the photos' times.
    bool keepModifiedTime = true;
    // A size the result must fit, in KB (1024 bytes); 0 for none.
    int maxSizeKB = 0;
    // Online-only cloud files too: they are downloaded first.
    bool includeCloudFiles = false;
    int minSizeKB = 0;
    // "none", "fit" or "exact" (empty is "none"); the pixels are looked at
    // only with a resize.
    std::string resizeMode;
    int resizeWidth = 0;
    int resizeHeight = 0;
    bool allowUpscale = false;
    int dpi = 0;  // 0 leaves the density as it is
};

struct CompressResult {
    int64_t OriginalSize = 0;
    int64_t CompressedSize = 0;
    double Ratio = 0;
    std::string OutputPath;
    // Whether the row can be taken back: "available", "unavailable" (replaced,
    // but the original could not be kept) or "none" (nothing changed).
    std::string Undo;
    // The row's opaque name for its pictures (session_images.hpp) and for the
    // "file-reverted" event.
    std::string Id;
    // Left as it was: it already carried the mark and the call asked to skip
    // such files. Both sizes are its size; no Id, nothing to undo.
    bool Marked = false;
    // Left as it was on purpose (the tools would lose part of it: an
    // animation's frames, a motion photo's video, a damaged JPEG's data, the
    // other names of a hard-linked photo); Reason says why. Not a failure.
    bool Skipped = false;
    std::string Reason{};
    // Compressed, but no result was smaller: the file stays byte for byte as
    // it was (both sizes are its size).
    bool Unchanged = false;
    // With Undo "unavailable": why the original could not be kept ("磁盘空间不足").
    std::string UndoReason = {};
    // A failed compression rejects with this record: what is wrong and what to
    // do, in plain words, and the error's own text (Detail); OriginalSize is
    // the file's size. Empty in a success.
    std::string Cause;
    std::string Advice;
    std::string Detail;
    // The JPEG quality a size limit chose; 0 without a limit.
    int Quality = 0;
    // The result's dimensions in pixels; 0 when not known.
    int Width = 0;
    int Height = 0;
    // What was done besides compressing ("尺寸缩小到 ...", "HEIC → JPEG" and
    // what the conversion left out); empty for nothing.
    std::string Note = {};
};

struct FileInfo {
    int64_t size = 0;
};

// The images found in a chosen or dropped folder, and that folder: the page
// sends the folder back with each of its files, so that a custom output folder
// keeps its structure.
struct FolderFiles {
    std::string folder;
    std::vector<std::string> files;
};

}  // namespace glimsor
