#include "engine/orientation.hpp"

#include <algorithm>
#include <cstring>

#include "common/strformat.hpp"
#include "engine/file_bytes.hpp"
#include "engine/messages.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"

namespace glimsor {

namespace {

// A header is a few segments; far more than any camera writes means garbage.
constexpr int kMaxSegments = 4096;
constexpr int kMaxFillBytes = 1 << 16;
constexpr uint16_t kOrientationTag = 274;
constexpr uint16_t kShortType = 3;

bool isFrameMarker(unsigned char c) {
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the range.
    return c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
}

// Huffman or arithmetic, sequential or progressive: what jpegtran reads.
bool isTurnableFrame(unsigned char c) { return c == 0xC0 || c == 0xC1 || c == 0xC2 || c == 0xC9 || c == 0xCA; }

int roundUp(int v, int step) { return (v + step - 1) / step * step; }

Error turnFailure(const std::string& toolOutput, const Error& cause) {
    return Error::wrap(strprintf("%s: %s\n%s", kWebpFailed, toolOutput.c_str(), cause.text.c_str()), cause);
}

constexpr const char* kRescanName = "rescan.jpg";
constexpr const char* kPaddedName = "padded.jpg";
constexpr const char* kTurnedName = "turned.jpg";

Result<File> createWorkFile(const File& workFolder, const char* name) {
    auto f = createEntry(workFolder, name, 0600);
    if (!f) return fail(turnFailure("", f.error()));
    return f;
}

// jpegtran with mozjpeg's defaults keeps its input instead of a result that
// came out larger, which would quietly undo a turn: "-revert" selects the plain
// defaults. Exit status 2 means it finished with warnings (such as a cut-off
// file, completed in grey), which the WebP encoder accepts just the same.
Status runJpegtran(const JpegtranRun& run, std::vector<std::string> args, const File& out) {
    args.insert(args.begin(), {"-revert", "-copy", "all"});
    ProcessResult r = run(std::move(args), out);
    if (r.error && r.exitCode != 2) return fail(turnFailure(r.output, *r.error));
    if (interruptRequested()) return fail(turnFailure(r.output, Error::plain("interrupted")));
    auto st = statFile(out);
    if (!st) return fail(turnFailure(r.output, st.error()));
    if (st->size == 0) return fail(turnFailure(r.output, Error::plain("empty output file")));
    return {};
}

// Copies the JPEG `from` with its frame size raised to whole MCUs. Its scan
// holds every component in whole MCUs, so the added rows and columns are data
// the file already has; the turned picture is cut back to size afterwards.
Status copyPadded(const File& from, const JpegLayout& layout, int paddedWidth, int paddedHeight, const File& to) {
    const unsigned char size[4] = {
        static_cast<unsigned char>(paddedHeight >> 8), static_cast<unsigned char>(paddedHeight & 0xFF),
        static_cast<unsigned char>(paddedWidth >> 8), static_cast<unsigned char>(paddedWidth & 0xFF)};
    const int64_t sizeAt = layout.frameOffset + 1;  // after the sample precision
    std::vector<unsigned char> buf(1 << 20);
    for (int64_t at = 0;;) {
        auto got = readAt(from, at, buf.data(), buf.size());
        if (!got) return fail(turnFailure("", got.error()));
        if (*got == 0) break;
        for (int64_t i = 0; i < 4; ++i) {
            if (sizeAt + i >= at && sizeAt + i < at + static_cast<int64_t>(*got))
                buf[static_cast<size_t>(sizeAt + i - at)] = size[i];
        }
        if (auto st = writeAll(to, buf.data(), *got); !st) return fail(turnFailure("", st.error()));
        at += static_cast<int64_t>(*got);
    }
    return {};
}

// Reopens a file written in the work folder, for reading.
Result<File> reopen(const File& workFolder, const char* name) {
    auto f = openEntryForReading(workFolder, name);
    if (!f) return fail(turnFailure("", f.error()));
    return f;
}

// A layout of one sequential scan of whole MCUs, of this size and MCU.
bool isWholeMcuScan(const std::optional<JpegLayout>& l, int width, int height, const JpegLayout& like) {
    return l && l->wholeMcuScan && l->width == width && l->height == height && l->mcuWidth == like.mcuWidth &&
           l->mcuHeight == like.mcuHeight;
}

// Writes kPaddedName into the work folder: the input with its frame size raised
// to whole MCUs. A progressive or multi-scan input is first rewritten as one
// sequential scan, losslessly (kRescanName); that scan holds whole MCUs.
Status writePaddedCopy(const File& input, const std::string& inputArg, const JpegLayout& layout, int paddedWidth,
                       int paddedHeight, const File& workFolder, const JpegtranRun& run) {
    File rescanned;
    const File* source = &input;
    JpegLayout sourceLayout = layout;
    if (!layout.wholeMcuScan) {
        auto out = createWorkFile(workFolder, kRescanName);
        if (!out) return fail(out.error());
        if (auto st = runJpegtran(run, {inputArg}, *out); !st) return st;
        auto back = reopen(workFolder, kRescanName);
        if (!back) return fail(back.error());
        rescanned = std::move(*back);
        source = &rescanned;
        const auto rescan = readJpegLayout(rescanned);
        if (!isWholeMcuScan(rescan, layout.width, layout.height, layout))
            return fail(turnFailure("", Error::plain("unexpected JPEG layout")));
        sourceLayout = *rescan;
    }
    auto padded = createWorkFile(workFolder, kPaddedName);
    if (!padded) return fail(padded.error());
    if (auto st = copyPadded(*source, sourceLayout, paddedWidth, paddedHeight, *padded); !st) return st;
    auto check = reopen(workFolder, kPaddedName);
    if (!check) return fail(check.error());
    if (!isWholeMcuScan(readJpegLayout(*check), paddedWidth, paddedHeight, layout))
        return fail(turnFailure("", Error::plain("unexpected JPEG layout")));
    return {};
}

}  // namespace

int exifOrientation(std::span<const unsigned char> t) {
    if (t.size() < 8) return 1;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 1;
    auto u16 = [&](size_t at) -> uint32_t { return little ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1]; };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    const size_t ifd = u32(4);
    if (ifd < 8 || ifd > t.size() - 2) return 1;
    const size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > t.size()) return 1;
        if (u16(e) != kOrientationTag) continue;
        if (u16(e + 2) != kShortType || u32(e + 4) != 1) return 1;
        const uint32_t v = u16(e + 8);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
    }
    return 1;
}

std::optional<JpegLayout> readJpegLayout(const File& file) {
    FileBytes in(file);
    unsigned char soi[2];
    if (!in.read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;

    JpegLayout layout;
    bool haveFrame = false, haveExif = false, progressive = false;
    int components = 0;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        unsigned char c = 0;
        if (!in.read(&c, 1) || c != 0xFF) return std::nullopt;
        for (int fill = 0; c == 0xFF; ++fill) {
            if (fill == kMaxFillBytes || !in.read(&c, 1)) return std::nullopt;
        }
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;  // markers without a length
        if (c == 0x00 || c == 0xD8 || c == 0xD9) return std::nullopt;

        unsigned char len[2];
        if (!in.read(len, 2)) return std::nullopt;
        const size_t length = static_cast<size_t>(len[0] << 8 | len[1]);
        if (length < 2) return std::nullopt;
        const size_t payload = length - 2;
        const int64_t start = in.pos;
        if ((c >= 0xE1 && c <= 0xEF) || c == 0xFE) layout.copiedSegmentBytes += 2 + static_cast<int64_t>(length);

        if (c == 0xE1 && !haveExif && payload >= 6) {
            // The first EXIF block counts, as in viewers; XMP also lives in APP1.
            std::vector<unsigned char> data(payload);
            if (!in.read(data.data(), payload)) return std::nullopt;
            if (std::memcmp(data.data(), "Exif\0\0", 6) == 0) {
                haveExif = true;
                layout.orientation = exifOrientation(std::span(data).subspan(6));
            }
        } else if (isFrameMarker(c)) {
            if (haveFrame) return std::nullopt;
            haveFrame = true;
            unsigned char f[6 + 3 * 255];
            if (payload < 6 || payload > sizeof f || !in.read(f, payload)) return std::nullopt;
            components = f[5];
            if (components == 0 || payload != 6 + 3 * static_cast<size_t>(components)) return std::nullopt;
            layout.height = static_cast<uint16_t>(f[1] << 8 | f[2]);
            layout.width = static_cast<uint16_t>(f[3] << 8 | f[4]);
            layout.frameOffset = start;
            int hMax = 1, vMax = 1;
            bool factorsOk = components <= 4;
            for (int i = 0; i < components; ++i) {
                const int h = f[6 + 3 * i + 1] >> 4, v = f[6 + 3 * i + 1] & 0x0F;
                factorsOk = factorsOk && h >= 1 && h <= 4 && v >= 1 && v <= 4;
                hMax = std::max(hMax, h);
                vMax = std::max(vMax, v);
            }
            // A single component is coded block by block whatever its factors say.
            if (components > 1 && factorsOk) {
                layout.mcuWidth = 8 * hMax;
                layout.mcuHeight = 8 * vMax;
            }
            progressive = c == 0xC2 || c == 0xCA;
            layout.turnable = isTurnableFrame(c) && f[0] == 8 && factorsOk && layout.width > 0 && layout.height > 0;
        } else if (c == 0xDA) {
            unsigned char scanComponents = 0;
            if (!haveFrame || payload < 1 || !in.read(&scanComponents, 1)) return std::nullopt;
            // A sequential frame codes each component in exactly one scan.
            layout.wholeMcuScan = !progressive && (components == 1 || scanComponents == components);
            return layout;
        }
        in.pos = start + static_cast<int64_t>(payload);
    }
    return std::nullopt;
}

Turn planTurn(int orientation, int width, int height, int paddedWidth, int paddedHeight) {
    // Padding sits right and bottom before the turn; dx, dy is where it goes.
    const int dx = paddedWidth - width, dy = paddedHeight - height;
    switch (orientation) {
        case 2: return {{"-flip", "horizontal"}, dx, 0, width, height};
        case 3: return {{"-rotate", "180"}, dx, dy, width, height};
        case 4: return {{"-flip", "vertical"}, 0, dy, width, height};
        case 5: return {{"-transpose"}, 0, 0, height, width};
        case 6: return {{"-rotate", "90"}, dy, 0, height, width};
        case 7: return {{"-transverse"}, dy, dx, height, width};
        case 8: return {{"-rotate", "270"}, 0, dx, height, width};
        default: return {{}, 0, 0, width, height};
    }
}

Result<EncoderSource> uprightSource(const File& input, const std::string& inputArg, const File& workFolder,
                                    const std::string& jpegtran, const JpegtranRun& run) {
    // A frame jpegtran cannot rewrite goes to the encoder as it is, which
    // refuses those too, in its own words.
    const auto layout = readJpegLayout(input);
    if (!layout || layout->orientation == 1 || !layout->turnable) return EncoderSource{inputArg, {}};
    const int width = layout->width, height = layout->height;
    const int paddedWidth = roundUp(width, layout->mcuWidth), paddedHeight = roundUp(height, layout->mcuHeight);
    if (paddedWidth > 0xFFFF || paddedHeight > 0xFFFF) return EncoderSource{inputArg, {}};
    if (pathMissing(jpegtran)) return fail(strprintf(kWebpToolMissing, "jpegtran"));

    const bool pad = paddedWidth != width || paddedHeight != height;
    if (pad) {
        if (auto st = writePaddedCopy(input, inputArg, *layout, paddedWidth, paddedHeight, workFolder, run); !st)
            return fail(st.error());
    }

    auto out = createWorkFile(workFolder, kTurnedName);
    if (!out) return fail(out.error());
    const Turn turn = planTurn(layout->orientation, width, height, paddedWidth, paddedHeight);
    std::vector<std::string> args{"-perfect"};
    args.insert(args.end(), turn.transform.begin(), turn.transform.end());
    args.push_back(pad ? kPaddedName : inputArg);
    if (auto st = runJpegtran(run, std::move(args), *out); !st) return fail(st.error());
    if (auto closed = closeFile(*out); !closed) return fail(turnFailure("", closed.error()));

    EncoderSource turned{kTurnedName, {}};
    if (pad)
        turned.cropArgs = {"-crop", strprintf("%d", turn.cropX), strprintf("%d", turn.cropY),
                           strprintf("%d", turn.cropWidth), strprintf("%d", turn.cropHeight)};
    return turned;
}

Dimensions shownDimensions(const JpegLayout& layout) {
    if (layout.orientation >= 5) return {layout.height, layout.width};
    return {layout.width, layout.height};
}

}  // namespace glimsor
