/*
 * Parses text and bytes already at hand, apart from the one short read that finds a WebP's size.
 * The decoder's printed lines become a DecodedSize, which later supplies the counts and colour
 * flag for the note shown to the user. The metadata path copies the head of a JPEG, appends new
 * segments built by two local helpers, then copies the remainder unchanged. Malformed input gives
 * nullopt rather than an exception.
 */
#include "engine/formats/heic_parts.hpp"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/strformat.hpp"
#include "platform/files.hpp"

namespace glimsor {

// Lines ahead of the first valid size are ignored, and a later size line starts a fresh record,
// dropping counts and flags gathered so far.
std::optional<DecodedSize> readDecodedSize(const std::string& toolOutput) {
    std::istringstream lines(toolOutput);
    std::string line;
    std::optional<DecodedSize> found;
    while (std::getline(lines, line)) {
        // Windows' text mode ends its lines with "\r\n".
        if (line.ends_with('\r')) line.pop_back();
        DecodedSize d;
        char end = 0;
        // The trailing %c catches leftovers: "640x480" converts two items and is accepted,
        // "640x480 px" converts three and is not.
        if (std::sscanf(line.c_str(), "%dx%d%c", &d.width, &d.height, &end) == 2 && d.width > 0 && d.height > 0) {
            found = d;
        } else if (found && std::sscanf(line.c_str(), "left images=%d thumbnails=%d depth=%d auxiliary=%d",
                                        &d.otherImages, &d.thumbnails, &d.depth, &d.auxiliary) == 4) {
            // The counts were scanned into a fresh record, so a partly matching line leaves
            // `found` untouched; size and flags must be carried over before it is replaced.
            d.width = found->width;
            d.height = found->height;
            d.alpha = found->alpha;
            d.unknownColour = found->unknownColour;
            found = d;
        } else if (found && line == "alpha") {
            found->alpha = true;
        } else if (found && line == "colour unknown") {
            found->unknownColour = true;
        }
    }
    return found;
}

namespace {

using Bytes = std::vector<unsigned char>;

// Largest payload of one segment: its length field counts itself.
constexpr size_t kMostInSegment = 65535 - 2;

// The length is written as two big-endian bytes without a check, so callers must keep signature,
// extra and data together within kMostInSegment.
void addSegment(Bytes& out, unsigned char marker, const char* signature, size_t signatureSize,
                const unsigned char* data, size_t size, const Bytes& extra = {}) {
    const size_t length = 2 + signatureSize + extra.size() + size;
    out.insert(out.end(), {0xFF, marker, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
    out.insert(out.end(), signature, signature + signatureSize);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), data, data + size);
}

void addProfile(Bytes& out, const Bytes& icc) {
    static constexpr char kSignature[] = "ICC_PROFILE";  // with its NUL
    constexpr size_t room = kMostInSegment - sizeof kSignature - 2;
    // Rounds up: with room for 65519 bytes, a 70000-byte profile takes two chunks, of 65519 and
    // 4481. An empty profile gives zero and adds nothing; above 255 the count no longer fits its
    // byte.
    const size_t chunks = (icc.size() + room - 1) / room;
    if (chunks == 0 || chunks > 255) return;
    for (size_t i = 0; i < chunks; ++i) {
        const size_t from = i * room, size = std::min(room, icc.size() - from);
        addSegment(out, 0xE2, kSignature, sizeof kSignature, icc.data() + from, size,
                   {static_cast<unsigned char>(i + 1), static_cast<unsigned char>(chunks)});
    }
}

}  // namespace

std::optional<Bytes> withMetadata(const Bytes& jpeg, const JpegMetadata& meta) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF) return std::nullopt;
    size_t keepFrom = 2;
    // The encoder's JFIF header stays first, where its readers look for it.
    if (jpeg[3] == 0xE0 && jpeg.size() >= 6) {
        const size_t length = size_t{jpeg[4]} << 8 | jpeg[5];
        if (length < 2 || 4 + length > jpeg.size()) return std::nullopt;
        // The length counts from its own field at offset 4, so a length of 16 ends the header at
        // 20.
        keepFrom = 4 + length;
    }
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(keepFrom));
    static constexpr char kExif[] = "Exif\0";  // "Exif", two NULs
    if (!meta.exif.empty() && meta.exif.size() + sizeof kExif <= kMostInSegment)
        addSegment(out, 0xE1, kExif, sizeof kExif, meta.exif.data(), meta.exif.size());
    static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";
    if (!meta.xmp.empty() && meta.xmp.size() + sizeof kXmp <= kMostInSegment)
        addSegment(out, 0xE1, kXmp, sizeof kXmp, meta.xmp.data(), meta.xmp.size());
    addProfile(out, meta.icc);
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(keepFrom), jpeg.end());
    return out;
}

std::optional<std::pair<int, int>> webpSize(const File& file) {
    unsigned char h[30] = {};
    auto n = readAt(file, 0, h, sizeof h);
    if (!n || *n < sizeof h || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0)
        return std::nullopt;
    const unsigned char* c = h + 12;
    const unsigned char* d = h + 20;
    // Stored as 24-bit little-endian values, each one less than the real size: 7F 02 00 is 639, so
    // 640.
    if (std::memcmp(c, "VP8X", 4) == 0)
        return std::pair{1 + (d[4] | d[5] << 8 | d[6] << 16), 1 + (d[7] | d[8] << 8 | d[9] << 16)};
    if (std::memcmp(c, "VP8L", 4) == 0 && d[0] == 0x2F) {
        // Two 14-bit fields packed together, width lowest, each also stored minus one.
        const unsigned bits = d[1] | d[2] << 8 | d[3] << 16 | unsigned{d[4]} << 24;
        return std::pair{1 + static_cast<int>(bits & 0x3FFF), 1 + static_cast<int>((bits >> 14) & 0x3FFF)};
    }
    // Here the sizes are stored as they are; the mask drops the two scaling bits above each.
    if (std::memcmp(c, "VP8 ", 4) == 0 && d[3] == 0x9D && d[4] == 0x01 && d[5] == 0x2A)
        return std::pair{(d[6] | d[7] << 8) & 0x3FFF, (d[8] | d[9] << 8) & 0x3FFF};
    return std::nullopt;
}

std::string conversionNote(bool webp, const DecodedSize& d) {
    std::string note = webp ? "HEIC → WebP" : "HEIC → JPEG";
    std::vector<std::string> left;
    if (d.otherImages > 0) left.push_back(strprintf("另 %d 张图片", d.otherImages));
    if (d.thumbnails > 0) left.push_back(strprintf("%d 张缩略图", d.thumbnails));
    if (d.depth > 0) left.push_back("景深图");
    if (d.auxiliary > 0) left.push_back(strprintf("%d 张辅助图 (如 HDR 增益图)", d.auxiliary));
    if (!left.empty()) {
        note += "，只转换了主图，未转换: ";
        for (size_t i = 0; i < left.size(); ++i) note += (i ? "、" : "") + left[i];
    }
    if (d.unknownColour) note += "，原图的颜色描述 (如 HDR) 无法带入，颜色可能与原图不同";
    return note;
}

}  // namespace glimsor
