#include "engine/orientation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/strformat.hpp"
#include "engine/paths.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"

namespace glimsor {

namespace {

// A header is a few segments; far more than any camera writes means garbage.
constexpr int kMaxSegments = 4096;
constexpr int kMaxFillBytes = 1 << 16;
constexpr uint16_t kOrientationTag = 274;
constexpr uint16_t kShortType = 3;

// Sequential reads at a position that may also jump ahead, through one buffer.
class FileBytes {
public:
    explicit FileBytes(int fd) : fd_(fd), buf_(64 * 1024) {}
    uint64_t pos = 0;

    bool read(void* out, size_t n) {
        auto* o = static_cast<unsigned char*>(out);
        while (n > 0) {
            if (pos < start_ || pos >= start_ + len_) {
                if (!refill()) return false;
            }
            const size_t at = static_cast<size_t>(pos - start_);
            const size_t k = std::min(n, len_ - at);
            std::memcpy(o, buf_.data() + at, k);
            o += k;
            n -= k;
            pos += k;
        }
        return true;
    }

private:
    bool refill() {
        ssize_t r;
        do r = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(pos));
        while (r < 0 && errno == EINTR);
        if (r <= 0) return false;
        start_ = pos;
        len_ = static_cast<size_t>(r);
        return true;
    }

    int fd_;
    std::vector<unsigned char> buf_;
    uint64_t start_ = 0;
    size_t len_ = 0;
};

bool isFrameMarker(unsigned char c) {
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the range.
    return c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
}

// Huffman or arithmetic, sequential or progressive: what jpegtran reads.
bool isTurnableFrame(unsigned char c) { return c == 0xC0 || c == 0xC1 || c == 0xC2 || c == 0xC9 || c == 0xCA; }

int roundUp(int v, int step) { return (v + step - 1) / step * step; }

Error turnFailure(const std::string& toolOutput, const Error& cause) {
    return Error::wrap(strprintf("WebP 转换失败: %s\n%s", toolOutput.c_str(), cause.text.c_str()), cause);
}

// Created here, never opened through a link, and removed with `files`.
Result<UniqueFd> createWorkFile(const std::string& path, WorkFiles& files) {
    for (int attempt = 0;; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            files.add(path);
            return fd;
        }
        // A run that was killed may have left one behind.
        if (errno != EEXIST || attempt == 1) return fail(turnFailure("", osError("open", path, errno)));
        removeQuietly(path);
    }
}

// jpegtran with mozjpeg's defaults keeps its input instead of a result that
// came out larger, which would quietly undo a turn: "-revert" selects the plain
// defaults. Exit status 2 means it finished with warnings (such as a cut-off
// file, completed in grey), which the WebP encoder accepts just the same.
Status runJpegtran(ToolLaunch launch, const std::string& jpegtran, std::vector<std::string> args, int outFd) {
    args.insert(args.begin(), {"-revert", "-copy", "all"});
    ProcessSpec spec = launch(jpegtran, std::move(args));
    spec.stdoutFd = outFd;
    ProcessResult run = runProcess(spec);
    if (run.error && run.error->text != describeWaitStatus(2 << 8)) return fail(turnFailure(run.output, *run.error));
    if (interruptRequested()) return fail(turnFailure(run.output, Error::plain("interrupted")));
    struct stat st{};
    if (::fstat(outFd, &st) != 0 || st.st_size == 0)
        return fail(turnFailure(run.output, Error::plain("empty output file")));
    return {};
}

Status copyAll(int from, int to) {
    std::vector<unsigned char> buf(1 << 20);
    for (off_t at = 0;;) {
        ssize_t n = ::pread(from, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(turnFailure("", Error::plain(strprintf("read: %s", std::strerror(errno)))));
        if (n == 0) return {};
        if (auto st = writeAll(to, buf.data(), static_cast<size_t>(n)); !st) return fail(turnFailure("", st.error()));
        at += n;
    }
}

// Raises the frame size of the JPEG in `fd` to whole MCUs. Its scan holds
// every component in whole MCUs, so the added rows and columns are data the
// file already has; the turned picture is cut back to size afterwards.
Status padToWholeMcus(int fd, const JpegLayout& expected, int paddedWidth, int paddedHeight) {
    const auto layout = readJpegLayout(fd);
    if (!layout || !layout->wholeMcuScan || layout->width != expected.width || layout->height != expected.height ||
        layout->mcuWidth != expected.mcuWidth || layout->mcuHeight != expected.mcuHeight)
        return fail(turnFailure("", Error::plain("unexpected JPEG layout")));
    const unsigned char size[4] = {static_cast<unsigned char>(paddedHeight >> 8),
                                   static_cast<unsigned char>(paddedHeight & 0xFF),
                                   static_cast<unsigned char>(paddedWidth >> 8),
                                   static_cast<unsigned char>(paddedWidth & 0xFF)};
    if (::pwrite(fd, size, sizeof size, static_cast<off_t>(layout->frameOffset + 1)) != sizeof size)
        return fail(turnFailure("", Error::plain(strprintf("write: %s", std::strerror(errno)))));
    return {};
}

}  // namespace

WorkFiles::~WorkFiles() {
    for (const auto& p : paths_) removeQuietly(p);
}

int exifOrientation(std::span<const unsigned char> t) {
    if (t.size() < 8) return 1;
    bool little;
    if (t[0] == 'I' && t[1] == 'I') little = true;
    else if (t[0] == 'M' && t[1] == 'M') little = false;
    else return 1;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1];
    };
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

std::optional<JpegLayout> readJpegLayout(int fd) {
    FileBytes in(fd);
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
        const uint64_t start = in.pos;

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
        in.pos = start + payload;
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

bool encoderRejectedMetadata(const std::string& encoderOutput) {
    return encoderOutput.find("Error extracting JPEG metadata") != std::string::npos ||
           encoderOutput.find("Error extracting PNG metadata") != std::string::npos;
}

Result<EncoderSource> uprightSource(const std::string& input, const std::string& workFile,
                                    const std::string& jpegtran, ToolLaunch launch) {
    // An unreadable input goes to the encoder as it is, which names the problem;
    // so does a frame jpegtran cannot rewrite (the encoder refuses those too).
    // Non-blocking: something swapped in for the file is never waited on.
    UniqueFd in(::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat inSt{};
    if (!in || ::fstat(in.get(), &inSt) != 0 || !S_ISREG(inSt.st_mode)) return EncoderSource{input, {}, {}};
    const auto layout = readJpegLayout(in.get());
    if (!layout || layout->orientation == 1 || !layout->turnable) return EncoderSource{input, {}, {}};
    const int width = layout->width, height = layout->height;
    const int paddedWidth = roundUp(width, layout->mcuWidth), paddedHeight = roundUp(height, layout->mcuHeight);
    if (paddedWidth > 0xFFFF || paddedHeight > 0xFFFF) return EncoderSource{input, {}, {}};

    struct stat toolSt{};
    if (::stat(jpegtran.c_str(), &toolSt) != 0 && errno == ENOENT) return fail("jpegtran 未找到，无法转换 WebP");

    EncoderSource turned{workFile + ".turned.jpg", {}, {}};
    std::string from = input;
    if (paddedWidth != width || paddedHeight != height) {
        from = workFile + ".padded.jpg";
        auto padded = createWorkFile(from, turned.workFiles);
        if (!padded) return fail(padded.error());
        // Progressive and multi-scan files are first rewritten as one
        // sequential scan, losslessly; that scan holds whole MCUs.
        Status copied = layout->wholeMcuScan ? copyAll(in.get(), padded->get())
                                             : runJpegtran(launch, jpegtran, {toolPathArg(input)}, padded->get());
        if (!copied) return fail(copied.error());
        if (auto st = padToWholeMcus(padded->get(), *layout, paddedWidth, paddedHeight); !st) return fail(st.error());
    }

    auto out = createWorkFile(turned.path, turned.workFiles);
    if (!out) return fail(out.error());
    const Turn turn = planTurn(layout->orientation, width, height, paddedWidth, paddedHeight);
    std::vector<std::string> args{"-perfect"};
    args.insert(args.end(), turn.transform.begin(), turn.transform.end());
    args.push_back(toolPathArg(from));
    if (auto run = runJpegtran(launch, jpegtran, std::move(args), out->get()); !run) return fail(run.error());
    if (::close(out->release()) != 0) return fail(turnFailure("", osError("close", turned.path, errno)));
    if (paddedWidth != width || paddedHeight != height)
        turned.cropArgs = {"-crop", strprintf("%d", turn.cropX), strprintf("%d", turn.cropY),
                           strprintf("%d", turn.cropWidth), strprintf("%d", turn.cropHeight)};
    return turned;
}

}  // namespace glimsor
