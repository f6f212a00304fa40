/*
 * Walks PNG, GIF, WebP and JPEG files by the lengths they state, to tell where an image ends,
 * whether it is animated and what follows it, and takes pixel sizes from the headers. The helpers
 * share one FileBytes cursor and move its `pos` on, so they have to be called in file order. A
 * failed read or an impossible value ends a walk with false or nullopt. JPEG has one walker,
 * walkJpeg, whose two results serve separate public functions; its pixel size comes from
 * readJpegLayout instead.
 */
#include "engine/image_structure.hpp"

#include <cstring>

#include "engine/file_bytes.hpp"
#include "engine/orientation.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"

namespace glimsor {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The CRC of an IEND chunk, which holds no data, is always this.
constexpr uint32_t kIendCrc = 0xAE426082;
// PNG limits a chunk's length to 2^31 - 1, so a larger one means a broken header.
constexpr uint32_t kMaxPngChunkLength = 0x7FFFFFFF;

// The bytes are widened to unsigned before the shift: as a plain int, a top byte of 0x80 or more
// would run into the sign bit.
uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

bool hasPngSignature(FileBytes& in) {
    unsigned char sig[8];
    return in.read(sig, 8) && std::memcmp(sig, kPngSignature, 8) == 0;
}

struct PngChunkHeader {
    uint32_t length = 0;
    char type[4] = {};
    bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// Reads the header of the chunk at in.pos; in.pos is then at its data.
bool readPngChunk(FileBytes& in, PngChunkHeader& chunk) {
    unsigned char h[8];
    if (!in.read(h, 8)) return false;
    chunk.length = be32(h);
    std::memcpy(chunk.type, h + 4, 4);
    // Chunk types are ASCII letters only; anything else means the walk has left the chunk
    // structure, and its length cannot be followed.
    for (char c : chunk.type) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return chunk.length <= kMaxPngChunkLength;
}

// Needs IHDR first, at least one IDAT, and an empty IEND that ends exactly at `size`. Of the CRCs
// only IEND's is compared, so damage inside other chunks goes unnoticed.
bool isWholePng(FileBytes& in, int64_t size) {
    if (!hasPngSignature(in)) return false;
    bool first = true, sawData = false;
    PngChunkHeader chunk;
    while (readPngChunk(in, chunk)) {
        if (first && !chunk.is("IHDR")) return false;
        first = false;
        if (chunk.is("IEND")) {
            unsigned char crc[4];
            return chunk.length == 0 && sawData && in.read(crc, 4) && be32(crc) == kIendCrc && in.pos == size;
        }
        sawData = sawData || chunk.is("IDAT");
        // Past the data and its 4-byte CRC: IHDR's data starts at 16 and is 13 bytes long, so the
        // next chunk starts at 16 + 13 + 4 = 33.
        in.pos += static_cast<int64_t>(chunk.length) + 4;
        if (in.pos > size) return false;
    }
    return false;
}

// Skips a run of GIF sub-blocks up to and including its empty terminator.
bool skipGifSubBlocks(FileBytes& in) {
    for (;;) {
        // Each sub-block is a length byte and that many data bytes, so a step is at most 255.
        const int n = in.next();
        if (n < 0) return false;
        if (n == 0) return true;
        in.pos += n;
    }
}

// The top bit says that a table follows, and the low three bits n give 2^(n+1) colours of 3 bytes:
// flags 0xF7 give 3 << 8 = 768 bytes.
int64_t gifColorTableSize(unsigned char flags) { return (flags & 0x80) ? 3 << ((flags & 7) + 1) : 0; }

// `frames` counts the images passed, up to the end or to what does not walk.
bool isWholeGif(FileBytes& in, int64_t size, int* frames = nullptr) {
    // The 6-byte signature and the 7-byte screen descriptor, whose flags are at offset 10.
    unsigned char head[13];
    if (!in.read(head, sizeof head)) return false;
    if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return false;
    in.pos += gifColorTableSize(head[10]);
    for (;;) {
        switch (in.next()) {
            case 0x3B: return in.pos == size;
            case 0x21:
                // An extension: the byte read here is its label, and its sub-blocks are skipped
                // whatever the label says.
                if (in.next() < 0 || !skipGifSubBlocks(in)) return false;
                break;
            case 0x2C: {
                unsigned char desc[9];
                if (!in.read(desc, sizeof desc)) return false;
                in.pos += gifColorTableSize(desc[8]);
                // The byte before the image's sub-blocks is the LZW minimum code size, not a block
                // length.
                if (in.next() < 0 || !skipGifSubBlocks(in)) return false;
                // Counted only once its data has been walked to the terminator, so an image cut
                // short does not count.
                if (frames) ++*frames;
                break;
            }
            // The end of the file, a negative value from next(), lands here too.
            default: return false;
        }
    }
}

bool isWholeWebp(FileBytes& in, int64_t size) {
    unsigned char head[12];
    if (!in.read(head, sizeof head)) return false;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) return false;
    // RIFF's length leaves out the 8 bytes of its tag and of the field itself: a file of 1000
    // bytes states 992.
    if (static_cast<int64_t>(le32(head + 4)) + 8 != size) return false;
    bool any = false;
    while (in.pos < size) {
        unsigned char chunk[8];
        if (!in.read(chunk, sizeof chunk)) return false;
        const uint32_t length = le32(chunk + 4);
        // A chunk of 5 bytes takes up 6. One that claims more than the file holds carries `pos`
        // past `size`, which ends the loop and fails the last comparison.
        in.pos += static_cast<int64_t>(length) + (length & 1);  // padded to an even length
        any = true;
    }
    // Without `any`, a bare 12-byte header with a matching length would pass.
    return any && in.pos == size;
}

// Nothing but whole copies of the mark from `from` to `size`.
bool onlyMarksFrom(const File& file, int64_t from, int64_t size) {
    const auto markSize = static_cast<int64_t>(kTrailer.size());
    // A remainder means a partial mark or other data, found without reading. With nothing left the
    // loop does not run and the answer is true.
    if ((size - from) % markSize != 0) return false;
    FileBytes in(file);
    in.pos = from;
    char got[kTrailer.size()];
    while (in.pos < size) {
        if (!in.read(got, sizeof got) || std::memcmp(got, kTrailer.data(), sizeof got) != 0) return false;
    }
    return true;
}

}  // namespace

ImageKind imageKindOfName(const std::string& path) {
    const std::string ext = extensionOf(path);
    if (ext == ".png") return ImageKind::Png;
    if (ext == ".gif") return ImageKind::Gif;
    if (ext == ".webp") return ImageKind::Webp;
    return ImageKind::Jpeg;
}

const char* imageKindName(ImageKind kind) {
    switch (kind) {
        case ImageKind::Png: return "PNG";
        case ImageKind::Gif: return "GIF";
        case ImageKind::Webp: return "WebP";
        case ImageKind::Jpeg: break;
    }
    return "JPEG";
}

bool isAnimatedPng(const File& file) {
    FileBytes in(file);
    if (!hasPngSignature(in)) return false;
    PngChunkHeader chunk;
    // The walk stops at the first IDAT, so the image data is never stepped through.
    while (readPngChunk(in, chunk)) {
        if (chunk.is("acTL")) return true;
        // An acTL after the image data does not count (readers ignore it).
        if (chunk.is("IDAT") || chunk.is("IEND")) return false;
        in.pos += static_cast<int64_t>(chunk.length) + 4;
    }
    return false;
}

namespace {

// What a single walk yields; it exists only if the walk reached the EOI.
struct JpegWalk {
    int64_t end = 0;           // just past its EOI
    int64_t segmentBytes = 0;  // everything but the scans' coded data
};

// Alternates between segments, skipped by their stated length, and scan data, which has no length
// and must be searched for its end. A progressive file has several scans, so the walk returns to
// segments after each one.
std::optional<JpegWalk> walkJpeg(const File& file) {
    FileBytes in(file);
    if (in.next() != 0xFF || in.next() != 0xD8) return std::nullopt;
    // The 2 bytes are the SOI just read. A table segment of stated length 67 then adds 2 for its
    // marker and 67 more.
    JpegWalk walk{0, 2};
    int pending = -1;  // a marker already read at the end of a scan's data
    for (;;) {
        int marker = pending;
        pending = -1;
        if (marker < 0) {
            // Anything but a marker between segments: not a walk a reader agrees with.
            if (in.next() != 0xFF) return std::nullopt;
            // A marker may be preceded by extra 0xFF fill bytes; they are passed over and not
            // counted in segmentBytes.
            do marker = in.next();
            while (marker == 0xFF);
            if (marker < 0) return std::nullopt;
        }
        walk.segmentBytes += 2;
        if (marker == 0xD9) {
            walk.end = in.pos;
            return walk;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        // Neither a stuffed zero nor a second SOI can stand between segments.
        if (marker == 0x00 || marker == 0xD8) return std::nullopt;
        // The length skips the whole payload: an EXIF thumbnail inside APP1
        // has an EOI of its own.
        unsigned char len[2];
        if (!in.read(len, 2)) return std::nullopt;
        const int length = len[0] << 8 | len[1];
        // The length counts its own two bytes, so less than 2 is impossible and would move the
        // cursor backwards. A length of 16 leaves 14 bytes to skip.
        if (length < 2) return std::nullopt;
        in.pos += length - 2;
        walk.segmentBytes += length;
        // Only SOS goes on from here; its header has been skipped like any other segment, and
        // coded data follows.
        if (marker != 0xDA) continue;
        // The scan's coded data runs to the next marker that is neither a
        // stuffed zero nor a restart.
        while (pending < 0) {
            if (!in.seek(0xFF)) return std::nullopt;
            ++in.pos;
            int c;
            do c = in.next();
            while (c == 0xFF);
            if (c < 0) return std::nullopt;
            // The marker's 0xFF is already consumed, so the code is handed to the outer loop,
            // which would otherwise look for another 0xFF and fail.
            if (c != 0x00 && !(c >= 0xD0 && c <= 0xD7)) pending = c;
        }
    }
}

}  // namespace

std::optional<int64_t> jpegImageEnd(const File& file) {
    const auto walk = walkJpeg(file);
    return walk ? std::optional(walk->end) : std::nullopt;
}

std::optional<int64_t> jpegSegmentBytes(const File& file) {
    const auto walk = walkJpeg(file);
    return walk ? std::optional(walk->segmentBytes) : std::nullopt;
}

bool jpegHasDataAfterEnd(const File& file, int64_t size) {
    const auto end = jpegImageEnd(file);
    return end && !onlyMarksFrom(file, *end, size);
}

bool isWholeImage(const File& file, int64_t size, ImageKind kind) {
    FileBytes in(file);
    switch (kind) {
        case ImageKind::Png: return isWholePng(in, size);
        case ImageKind::Gif: return isWholeGif(in, size);
        case ImageKind::Webp: return isWholeWebp(in, size);
        case ImageKind::Jpeg: break;
    }
    // An empty optional never equals a number, so a file that does not walk as a JPEG fails here
    // as well.
    return jpegImageEnd(file) == size;
}

bool isAnimatedGif(const File& file) {
    FileBytes in(file);
    int frames = 0;
    // No position equals -1, so the result is false even for a whole GIF and is ignored; only the
    // count matters. A GIF with bytes after its end, or cut off after its second image, still
    // counts as animated.
    isWholeGif(in, -1, &frames);
    return frames > 1;
}

namespace {

int le16(const unsigned char* p) { return p[0] | p[1] << 8; }
int le24(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16; }

// The canvas of a simple (VP8, VP8L) or extended (VP8X) WebP.
std::optional<Dimensions> webpDimensions(const unsigned char* h) {
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0) return std::nullopt;
    // VP8X stores each side less one in 24 bits: 7F 07 00 is 1919, a width of 1920.
    if (std::memcmp(h + 12, "VP8X", 4) == 0) return Dimensions{le24(h + 24) + 1, le24(h + 27) + 1};
    if (std::memcmp(h + 12, "VP8L", 4) == 0 && h[20] == 0x2F) {
        // VP8L packs both sides, each less one, into 14 bits apiece, width lowest, after its 0x2F
        // signature byte.
        const uint32_t bits = le32(h + 21);
        return Dimensions{static_cast<int>(bits & 0x3FFF) + 1, static_cast<int>((bits >> 14) & 0x3FFF) + 1};
    }
    // A lossy key frame has a 3-byte tag and then the start code 9D 01 2A. Its sides are stored as
    // they are in 14 bits; the two bits above them are a scaling hint and are masked off.
    if (std::memcmp(h + 12, "VP8 ", 4) == 0 && h[23] == 0x9D && h[24] == 0x01 && h[25] == 0x2A)
        return Dimensions{le16(h + 26) & 0x3FFF, le16(h + 28) & 0x3FFF};
    return std::nullopt;
}

}  // namespace

std::optional<Dimensions> imageDimensions(const File& file, ImageKind kind) {
    // A JPEG's size sits in a frame header at no fixed offset, so the 30-byte read below cannot
    // serve it.
    if (kind == ImageKind::Jpeg) {
        const auto layout = readJpegLayout(file);
        if (!layout) return std::nullopt;
        return Dimensions{layout->width, layout->height};
    }
    unsigned char h[30] = {};
    FileBytes in(file);
    // Reads just what each format needs, so that a tiny GIF of fewer than 30 bytes is not refused.
    if (!in.read(h, kind == ImageKind::Gif ? 10 : kind == ImageKind::Png ? 24 : 30)) return std::nullopt;
    switch (kind) {
        case ImageKind::Png:
            // IHDR must come first: its tag is at 12, after the signature and the chunk length,
            // which puts the width at 16 and the height at 20.
            if (std::memcmp(h, kPngSignature, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0) return std::nullopt;
            return Dimensions{static_cast<int>(be32(h + 16)), static_cast<int>(be32(h + 20))};
        case ImageKind::Gif:
            if (std::memcmp(h, "GIF8", 4) != 0) return std::nullopt;
            return Dimensions{le16(h + 6), le16(h + 8)};
        case ImageKind::Webp: return webpDimensions(h);
        case ImageKind::Jpeg: break;
    }
    return std::nullopt;
}

}  // namespace glimsor
