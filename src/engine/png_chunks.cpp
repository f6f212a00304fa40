#include "engine/png_chunks.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/messages.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::array<std::string_view, 5> kColourTypes{"iCCP", "sRGB", "gAMA", "cHRM", "cICP"};
constexpr std::string_view kDensityType{"pHYs"};
// No colour or density chunk comes near this; a bigger length is damage.
constexpr uint32_t kMaxChunkData = 64u << 20;
// The quantiser writes its pixels for a gamma of 1/2.2 (it converts from the
// original's gAMA where that differs), so a gAMA carried over states that
// figure; primaries, profile and density are untouched by it.
const std::string kQuantiserGamma{"\x00\x00\xB1\x8F", 4};  // 45455

uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void putBe32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

bool isColourType(std::string_view type) {
    for (std::string_view t : kColourTypes)
        if (t == type) return true;
    return false;
}

struct Chunk {
    std::string type;
    std::string data;
};

// A whole chunk: length, type, data and a CRC that holds.
std::string encodeChunk(const Chunk& c) {
    std::string out;
    putBe32(out, static_cast<uint32_t>(c.data.size()));
    std::string body = c.type + c.data;
    out += body;
    putBe32(out, crc32(body));
    return out;
}

Result<std::string> readExactly(const File& f, int64_t at, size_t size) {
    std::string buf(size, '\0');
    auto n = readAt(f, at, buf.data(), size);
    if (!n) return fail(n.error());
    if (*n != size) return fail(kPngIncomplete);
    return buf;
}

// The original's colour and density chunks, in their order; they all come
// before the first IDAT.
Result<std::vector<Chunk>> wantedChunks(const File& original) {
    std::vector<Chunk> found;
    auto sig = readExactly(original, 0, kSignature.size());
    if (!sig || *sig != kSignature) return found;
    for (int64_t at = static_cast<int64_t>(kSignature.size());;) {
        auto head = readExactly(original, at, 8);
        if (!head) return found;
        const auto* h = reinterpret_cast<const unsigned char*>(head->data());
        const uint32_t length = be32(h);
        const std::string type = head->substr(4, 4);
        if (type == "IDAT" || type == "IEND" || length > kMaxChunkData) return found;
        if (isColourType(type) || type == kDensityType) {
            auto body = readExactly(original, at + 4, 4 + static_cast<size_t>(length) + 4);
            if (!body) return fail(body.error());
            const std::string_view typed(body->data(), 4 + length);
            if (crc32(typed) == be32(reinterpret_cast<const unsigned char*>(body->data()) + 4 + length))
                found.push_back({type, type == "gAMA" ? kQuantiserGamma : body->substr(4, length)});
        }
        at += 12 + static_cast<int64_t>(length);
    }
}

// The result with `chunks` after its IHDR, less its own chunks of the kinds
// they replace.
Result<std::string> withChunks(const std::string& png, const std::vector<Chunk>& chunks) {
    bool colour = false, density = false;
    for (const Chunk& c : chunks) {
        colour = colour || isColourType(c.type);
        density = density || c.type == kDensityType;
    }
    if (png.compare(0, kSignature.size(), kSignature) != 0) return fail(kResultNotPng);
    std::string out(kSignature);
    size_t at = kSignature.size();
    bool first = true;
    while (at < png.size()) {
        if (png.size() - at < 12) return fail(kResultPngBroken);
        const uint32_t length = be32(reinterpret_cast<const unsigned char*>(png.data()) + at);
        if (length > png.size() - at - 12) return fail(kResultPngBroken);
        const std::string_view type(png.data() + at + 4, 4);
        const size_t whole = 12 + static_cast<size_t>(length);
        if (first && type != "IHDR") return fail(kResultPngBroken);
        const bool replaced = (colour && isColourType(type)) || (density && type == kDensityType);
        if (!replaced) out.append(png, at, whole);
        at += whole;
        if (first)
            for (const Chunk& c : chunks) out += encodeChunk(c);
        first = false;
        if (type == "IEND") break;
    }
    out.append(png, at, std::string::npos);
    return out;
}

// The work file `name` in `folder` with `chunks` after its IHDR: written
// beside it and renamed over it, so that a failure leaves the tools' result
// whole (the folder is the run's own).
Status rewriteWith(const File& folder, const std::string& name, const std::vector<Chunk>& chunks) {
    auto result = openEntryForReading(folder, name);
    if (!result) return fail(result.error());
    auto st = statFile(*result);
    if (!st) return fail(st.error());
    auto png = readExactly(*result, 0, static_cast<size_t>(st->size));
    if (!png) return fail(png.error());
    result->reset();
    auto rewritten = withChunks(*png, chunks);
    if (!rewritten) return fail(rewritten.error());

    const std::string part = name + ".chunks";
    auto out = createEntry(folder, part, 0666);
    if (!out) return fail(out.error());
    if (auto w = writeAll(*out, rewritten->data(), rewritten->size()); !w) return fail(w.error());
    if (auto c = closeFile(*out); !c) return fail(c.error());
    return renameEntry(folder, part, folder, name);
}

}  // namespace

Status setPngDensity(const File& folder, const std::string& name, int dpi) {
    const auto perMetre = static_cast<uint32_t>(std::lround(dpi / 0.0254));
    std::string data;
    putBe32(data, perMetre);
    putBe32(data, perMetre);
    data += '\x01';  // the unit is the metre
    return rewriteWith(folder, name, {{std::string(kDensityType), data}});
}

Status restorePngChunks(const File& original, const File& folder, const std::string& name) {
    auto chunks = wantedChunks(original);
    if (!chunks) return fail(chunks.error());
    if (chunks->empty()) return {};
    return rewriteWith(folder, name, *chunks);
}

}  // namespace glimsor
