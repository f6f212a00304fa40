#pragma once
// What an image file holds, judged from its structure alone: chunk, block and
// segment headers read through the open file, never a decoded pixel. Cheap
// enough to run on every input and every result.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.hpp"

namespace glimsor {

enum class ImageKind { Jpeg, Png, Gif, Webp };

// The kind a file of this name must hold (by its extension); JPEG for ".jpg",
// ".jpeg" and anything unknown.
ImageKind imageKindOfName(const std::string& path);
const char* imageKindName(ImageKind kind);

// A PNG whose acTL chunk (before its image data) makes it an animation.
bool isAnimatedPng(const File& file);

// A GIF of more than one image (an animation).
bool isAnimatedGif(const File& file);

// The offset just past the EOI of a JPEG's first image, found by walking its
// segments and the coded data of its scans. nullopt when the file does not
// walk that far as a JPEG (cut off, damaged, or no JPEG at all).
std::optional<int64_t> jpegImageEnd(const File& file);

// The bytes of a whole JPEG that are not the scans' coded data: its markers,
// tables and other segments, which hardly change with the picture's size.
std::optional<int64_t> jpegSegmentBytes(const File& file);

// Bytes other than the engine's mark follow the first image of this JPEG of
// `size` bytes: a phone's motion-photo video, a depth map or gain map (MPF), or
// anything else an image reader never looks at. False when it does not walk as
// a JPEG; its decoder then judges it.
bool jpegHasDataAfterEnd(const File& file, int64_t size);

// The file of `size` bytes is a whole one of its kind, ending where its format
// says it ends: a JPEG's EOI, a PNG's IEND chunk (with its CRC), a GIF's
// trailer byte, a WebP's RIFF length. A tool cut short (a full disk, say)
// leaves a file that fails this.
bool isWholeImage(const File& file, int64_t size, ImageKind kind);

// The picture's size in pixels as its header states it (a GIF's logical
// screen, a WebP's canvas); nullopt when the header cannot be read.
struct Dimensions {
    int width = 0;
    int height = 0;
    bool operator==(const Dimensions&) const = default;
};
std::optional<Dimensions> imageDimensions(const File& file, ImageKind kind);

}  // namespace glimsor
