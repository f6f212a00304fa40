#include "desktop/fit_picture.hpp"

#include <algorithm>
#include <bitset>
#include <charconv>

#include "desktop/jpeg_preview.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

// Larger than any screen; a larger box is no fit view.
constexpr int kMaxBoxSide = 16384;
// A sequential JPEG is read whole for its preview; one this large is left to the page.
constexpr int64_t kMaxSequentialBytes = int64_t{128} << 20;

std::optional<int> side(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || text[0] == '+') return std::nullopt;
    if (value < 1 || value > kMaxBoxSide) return std::nullopt;
    return value;
}

bool isStandalone(int marker) { return marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

bool isFrame(int marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The offset of the marker that ends the entropy-coded data starting at `at`
// (stuffed zeros and restart markers are part of it), or -1.
int64_t endOfScan(const std::function<int(int64_t)>& byteAt, int64_t at) {
    for (;; ++at) {
        const int b = byteAt(at);
        if (b < 0) return -1;
        if (b != 0xFF) continue;
        const int next = byteAt(at + 1);
        if (next < 0) return -1;
        if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) return at;
    }
}

// The file's bytes one block at a time, for the marker scan.
class FileBytes {
public:
    explicit FileBytes(SessionPicture& picture) : picture_(picture) {}
    int operator()(int64_t at) {
        if (at < 0 || at >= picture_.size) return -1;
        if (at < start_ || at >= start_ + static_cast<int64_t>(block_.size())) {
            block_.resize(kBlock);
            auto n = readAt(picture_.file, at, block_.data(), block_.size());
            if (!n || *n == 0) {
                block_.clear();
                return -1;
            }
            block_.resize(*n);
            start_ = at;
        }
        return static_cast<unsigned char>(block_[static_cast<size_t>(at - start_)]);
    }

private:
    static constexpr size_t kBlock = size_t{1} << 16;
    SessionPicture& picture_;
    std::string block_;
    int64_t start_ = 0;
};

}  // namespace

int64_t progressiveDcLength(const std::function<int(int64_t)>& byteAt) {
    if (byteAt(0) != 0xFF || byteAt(1) != 0xD8) return 0;
    int components = 0;
    std::bitset<256> withDc;
    for (int64_t at = 2;;) {
        if (byteAt(at) != 0xFF) return 0;
        const int marker = byteAt(at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker < 0 || marker == 0xD9) return 0;
        if (isStandalone(marker)) {
            at += 2;
            continue;
        }
        const int hi = byteAt(at + 2);
        const int lo = byteAt(at + 3);
        if (hi < 0 || lo < 0 || (hi << 8 | lo) < 2) return 0;
        const int64_t length = hi << 8 | lo;
        if (isFrame(marker)) {
            if (marker != 0xC2) return 0;  // sequential, lossless or arithmetic-coded
            components = byteAt(at + 9);
        }
        if (marker != 0xDA) {
            at += 2 + length;
            continue;
        }
        const int count = byteAt(at + 4);
        if (components <= 0 || count <= 0 || count > 4) return 0;
        const int ss = byteAt(at + 5 + 2 * count);
        const int ahal = byteAt(at + 7 + 2 * count);
        const int64_t end = endOfScan(byteAt, at + 2 + length);
        if (ss < 0 || ahal < 0 || end < 0) return 0;
        if (ss == 0 && (ahal >> 4) == 0)
            for (int k = 0; k < count; ++k) withDc.set(static_cast<size_t>(std::max(0, byteAt(at + 5 + 2 * k))));
        if (static_cast<int>(withDc.count()) >= components) return end;
        at = end;
    }
}

std::optional<FitBox> fitBoxOf(std::string_view requestPath) {
    const size_t question = requestPath.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = requestPath.substr(question + 1);
    query = query.substr(0, query.find('#'));
    if (!query.starts_with("fit=")) return std::nullopt;
    query.remove_prefix(4);
    const size_t x = query.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto width = side(query.substr(0, x));
    auto height = side(query.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return FitBox{*width, *height};
}

bool worthAPreview(int width, int height, FitBox box) {
    if (width <= 0 || height <= 0 || box.width <= 0 || box.height <= 0) return false;
    return std::min(double(box.width) / width, double(box.height) / height) <= 0.25;
}

std::optional<FitPicture> decodeFitted(SessionPicture& picture, FitBox box) {
    if (std::string_view(picture.contentType) != "image/jpeg") return std::nullopt;
    FileBytes bytes(picture);
    const int64_t prefix = progressiveDcLength([&bytes](int64_t at) { return bytes(at); });
    if (!prefix && picture.size > kMaxSequentialBytes) return std::nullopt;
    std::string jpeg(static_cast<size_t>(prefix ? prefix : picture.size), '\0');
    auto n = readAt(picture.file, 0, jpeg.data(), jpeg.size());
    if (!n || *n != jpeg.size()) return std::nullopt;
    auto preview = decodeJpegPreview(jpeg);
    if (!preview || !worthAPreview(preview->fullWidth, preview->fullHeight, box)) return std::nullopt;
    return FitPicture{previewAsBmp(*preview), preview->fullWidth, preview->fullHeight};
}

}  // namespace glimsor
