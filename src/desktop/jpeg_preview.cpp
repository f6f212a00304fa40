/*
 * Walks a JPEG's marker segments in file order and keeps one DC coefficient per block, which later
 * becomes one pixel. decodeJpegPreview drives the walk: segment() files tables and frame geometry
 * in a shared Decoder, scan() passes entropy-coded data to decodeDcScan(), and blockColours()
 * makes RGB of the stored coefficients at the end. Order matters, since a scan uses the frame and
 * tables read before it. In a sequential JPEG the AC codes are still read, just to find where the
 * next block starts. A bad table, frame or scan ends the whole decoding with nullopt.
 */
#include "desktop/jpeg_preview.hpp"

#include <algorithm>
#include <array>
#include <climits>

namespace glimsor {

namespace {

// A 1-gigapixel photo; the engine takes nothing larger.
constexpr int64_t kMaxPreviewPixels = int64_t{1} << 24;
constexpr int kLookahead = 10;  // bits of a Huffman code decoded by one table look-up

// decode() refuses a table until `defined` is set. Codes of up to kLookahead bits are answered by
// `fast`, longer ones by the three arrays, which are indexed by code length and leave slot 0
// unused.
struct Huffman {
    // The canonical decoding of the JPEG standard (F.2.2.3), by code length.
    std::array<int32_t, 17> maxcode{};  // -1 where no code has that length
    // Where the symbols of this code length start in `values`: a code stands for values[valptr +
    // code - mincode].
    std::array<int32_t, 17> valptr{};
    std::array<int32_t, 17> mincode{};
    std::vector<uint8_t> values;
    std::array<uint16_t, 1 << kLookahead> fast{};  // length << 8 | value; 0: a longer code
    bool defined = false;
};

// Codes of one length are consecutive, and going one bit longer doubles the next free code. With
// one code of 2 bits and five of 3 bits, the first is 0; the next free code 1 becomes 2, so the
// 3-bit codes are 2 to 6 with valptr 1, and code 4 gives values[3].
bool buildHuffman(Huffman& h, const uint8_t* counts, std::string_view symbols) {
    h = Huffman{};
    h.values.assign(symbols.begin(), symbols.end());
    int32_t code = 0;
    size_t k = 0;
    for (int length = 1; length <= 16; ++length, code <<= 1) {
        h.valptr[length] = static_cast<int32_t>(k);
        h.mincode[length] = code;
        h.maxcode[length] = counts[length - 1] ? code + counts[length - 1] - 1 : -1;
        for (int i = 0; i < counts[length - 1]; ++i, ++k, ++code) {
            // More codes than the length has room for would also index past the end of `fast`, so
            // such a table is refused; `defined` is still false then.
            if (code >= (1 << length) || k >= h.values.size()) return false;
            if (length > kLookahead) continue;
            const int spread = kLookahead - length;
            // A short code fills every slot that begins with it: the 3-bit code 101 has 7 free
            // bits and takes the 128 slots 640 to 767.
            for (int f = 0; f < (1 << spread); ++f)
                h.fast[static_cast<size_t>(code << spread | f)] = static_cast<uint16_t>(length << 8 | h.values[k]);
        }
    }
    h.defined = k == h.values.size();
    return h.defined;
}

// The entropy-coded bits of one scan: stuffed zeros taken out, zeros given
// once a marker (or the end) is reached.
class Bits {
public:
    Bits(std::string_view data, size_t at) : data_(data), at_(at) {}

    // Gives the next n bits without using them up, adding whole bytes until enough are held. Past
    // the data it supplies zeros instead of failing, so a look-ahead near the end of a scan still
    // works.
    uint32_t peek(int n) {
        while (count_ < n) {
            uint32_t byte = 0;
            if (!atMarker_ && at_ < data_.size()) {
                byte = static_cast<uint8_t>(data_[at_]);
                if (byte != 0xFF) {
                    ++at_;
                } else if (at_ + 1 < data_.size() && data_[at_ + 1] == 0) {
                    // FF 00 stands for a data byte FF: both bytes are passed, and `byte` keeps the
                    // FF.
                    at_ += 2;
                } else {
                    // The position stays on the marker, where restart() expects to find it.
                    atMarker_ = true;
                    byte = 0;
                }
            } else {
                padding_ += 8;
            }
            acc_ = acc_ << 8 | byte;
            count_ += 8;
        }
        // The unread bits are the lowest count_ bits of acc_. With 16 held and 10 wanted, the
        // shift by 6 brings the oldest ten down, and the mask removes bits already used.
        return (acc_ >> (count_ - n)) & ((1u << n) - 1);
    }
    void skip(int n) { count_ -= n; }
    int get(int n) {
        if (n == 0) return 0;
        const int v = static_cast<int>(peek(n));
        skip(n);
        return v;
    }
    // Drops the bits left and steps over the restart marker that must follow.
    bool restart() {
        // Whatever is left of the last byte before a restart marker is filling, not the start of a
        // code.
        count_ = 0;
        atMarker_ = false;
        if (at_ + 1 >= data_.size() || static_cast<uint8_t>(data_[at_]) != 0xFF) return false;
        const auto marker = static_cast<uint8_t>(data_[at_ + 1]);
        if (marker < 0xD0 || marker > 0xD7) return false;
        at_ += 2;
        return true;
    }
    // More than the few bits of a code's look-ahead were read past the data.
    bool overran() const { return padding_ - count_ > 32; }

private:
    std::string_view data_;
    size_t at_;
    uint64_t acc_ = 0;
    int count_ = 0;
    int padding_ = 0;
    bool atMarker_ = false;
};

// Gives the symbol of the next code, or -1 for an undefined table or bits that match no code.
int decode(Bits& bits, const Huffman& h) {
    if (!h.defined) return -1;
    if (const uint16_t f = h.fast[bits.peek(kLookahead)]) {
        bits.skip(f >> 8);
        return f & 0xFF;
    }
    // The look-ahead used up no bits, so the slow path reads the code again from its first bit. A
    // length without codes has maxcode -1 and can't match.
    int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        code = code << 1 | bits.get(1);
        if (code <= h.maxcode[length] && code >= h.mincode[length])
            return h.values[static_cast<size_t>(h.valptr[length] + code - h.mincode[length])];
    }
    return -1;
}

// The lower half of the s-bit values stands for negative numbers: with s = 3, 0 to 3 become -7 to
// -4, while 4 to 7 stay as they are.
int extend(int v, int s) { return s == 0 ? 0 : v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; }

struct Component {
    int id = 0;
    int h = 1;
    int v = 1;
    int quant = 0;
    int dcTable = 0;
    int acTable = 0;
    int ownWide = 0;  // its blocks, as a scan of it alone walks them
    int ownHigh = 0;
    // May exceed ownWide: at 20 pixels wide with h = 2 the component has 3 blocks of its own but,
    // in two 16-pixel MCUs, a stride of 4. Both kinds of scan index `dc` by the stride.
    int stride = 0;  // blocks per row of `dc`, padded to whole MCUs
    std::vector<int16_t> dc;
    // The last DC value decoded, to which the next difference is added; back to 0 at the start of
    // a scan and at a restart.
    int pred = 0;
    // Set once a scan with this component's DC has been decoded to its end; without it there is no
    // preview.
    bool hasDc = false;
};

// What the segments read so far have set up. Tables may be replaced between scans, and a scan uses
// those in force when it comes.
struct Decoder {
    std::array<int, 4> quantDc{};
    std::array<Huffman, 4> dcTables;
    std::array<Huffman, 4> acTables;
    int restartInterval = 0;
    int orientation = 1;
    bool adobeRgb = false;
    bool frame = false;
    bool progressive = false;
    int width = 0;
    int height = 0;
    int mcusWide = 0;
    int mcusHigh = 0;
    std::vector<Component> components;
};

uint8_t byte(std::string_view s, size_t at) { return static_cast<uint8_t>(s[at]); }
int word(std::string_view s, size_t at) { return byte(s, at) << 8 | byte(s, at + 1); }

bool quantTables(Decoder& dec, std::string_view seg) {
    for (size_t at = 0; at < seg.size();) {
        const int precision = byte(seg, at) >> 4;
        const int id = byte(seg, at) & 15;
        const size_t size = 1 + 64 * (precision ? 2 : 1);
        if (id > 3 || precision > 1 || at + size > seg.size()) return false;
        // The first entry of a table belongs to the DC coefficient; the other 63 are stepped over.
        dec.quantDc[static_cast<size_t>(id)] = precision ? word(seg, at + 1) : byte(seg, at + 1);
        at += size;
    }
    return true;
}

bool huffmanTables(Decoder& dec, std::string_view seg) {
    for (size_t at = 0; at < seg.size();) {
        if (at + 17 > seg.size()) return false;
        const int cls = byte(seg, at) >> 4;
        const int id = byte(seg, at) & 15;
        size_t count = 0;
        for (size_t i = 1; i <= 16; ++i) count += byte(seg, at + i);
        // The 16 counts say how many symbols follow, so their sum is checked against the segment
        // before the symbols are touched.
        if (cls > 1 || id > 3 || at + 17 + count > seg.size()) return false;
        auto& table = (cls ? dec.acTables : dec.dcTables)[static_cast<size_t>(id)];
        if (!buildHuffman(table, reinterpret_cast<const uint8_t*>(seg.data() + at + 1), seg.substr(at + 17, count)))
            return false;
        at += 17 + count;
    }
    return true;
}

bool frameHeader(Decoder& dec, int marker, std::string_view seg) {
    // A second frame is refused, so `components` is filled just once and the pointers a Scan holds
    // into it stay valid.
    if (dec.frame || (marker != 0xC0 && marker != 0xC1 && marker != 0xC2)) return false;
    if (seg.size() < 6 || byte(seg, 0) != 8) return false;  // 8-bit samples only
    dec.frame = true;
    dec.progressive = marker == 0xC2;
    dec.height = word(seg, 1);
    dec.width = word(seg, 3);
    const int count = byte(seg, 5);
    if (dec.width == 0 || dec.height == 0 || (count != 1 && count != 3) || seg.size() < 6 + 3 * size_t(count))
        return false;
    int hmax = 1;
    int vmax = 1;
    for (int i = 0; i < count; ++i) {
        Component c;
        c.id = byte(seg, 6 + 3 * i);
        c.h = byte(seg, 7 + 3 * i) >> 4;
        c.v = byte(seg, 7 + 3 * i) & 15;
        c.quant = byte(seg, 8 + 3 * i);
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quant > 3) return false;
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
        dec.components.push_back(c);
    }
    // An MCU covers 8 × hmax by 8 × vmax pixels, and a partial one at the right or bottom edge
    // counts as whole.
    dec.mcusWide = (dec.width + 8 * hmax - 1) / (8 * hmax);
    dec.mcusHigh = (dec.height + 8 * vmax - 1) / (8 * vmax);
    // Checked before the coefficients are allocated. The limit counts blocks, and 2^24 blocks of
    // 64 pixels make 2^30 pixels; it also keeps the block indices within an int.
    if (int64_t{dec.mcusWide} * dec.mcusHigh * hmax * vmax > kMaxPreviewPixels) return false;
    for (auto& c : dec.components) {
        // Rounded up twice, first to the component's own samples, then to blocks: 20 pixels at h =
        // 1 of hmax 2 are 10 samples, hence 2 blocks.
        c.ownWide = ((dec.width * c.h + hmax - 1) / hmax + 7) / 8;
        c.ownHigh = ((dec.height * c.v + vmax - 1) / vmax + 7) / 8;
        c.stride = dec.mcusWide * c.h;
        c.dc.assign(static_cast<size_t>(c.stride) * static_cast<size_t>(dec.mcusHigh * c.v), 0);
    }
    return true;
}

// The EXIF orientation (1 to 8) of an APP1 segment, 1 where it has none.
int exifOrientation(std::string_view seg) {
    if (!seg.starts_with(std::string_view("Exif\0\0", 6))) return 1;
    const std::string_view tiff = seg.substr(6);
    if (tiff.size() < 8 || (tiff.substr(0, 2) != "II" && tiff.substr(0, 2) != "MM")) return 1;
    const bool little = tiff[0] == 'I';
    auto u16 = [&](size_t at) -> int64_t {
        // Reading past the end gives -1, which matches no tag and no valid orientation, so a
        // cut-off directory falls back to 1.
        if (at + 2 > tiff.size()) return -1;
        return little ? byte(tiff, at) | byte(tiff, at + 1) << 8 : word(tiff, at);
    };
    auto u32 = [&](size_t at) -> int64_t {
        if (at + 4 > tiff.size()) return -1;
        const int64_t a = u16(at);
        const int64_t b = u16(at + 2);
        return little ? b << 16 | a : a << 16 | b;
    };
    const int64_t ifd = u32(4);
    const int64_t entries = ifd < 0 ? -1 : u16(static_cast<size_t>(ifd));
    for (int64_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes each and follow the 2-byte entry count; the value looked for lies 8
        // bytes into its entry.
        const auto entry = static_cast<size_t>(ifd + 2 + 12 * i);
        if (u16(entry) != 0x0112) continue;
        const int64_t value = u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

bool segment(Decoder& dec, int marker, std::string_view seg) {
    switch (marker) {
        case 0xDB: return quantTables(dec, seg);
        case 0xC4: return huffmanTables(dec, seg);
        case 0xDD:
            if (seg.size() < 2) return false;
            dec.restartInterval = word(seg, 0);
            return true;
        case 0xE1:
            // A file may have several APP1 segments, so one without an orientation must not undo a
            // value already found.
            if (dec.orientation == 1) dec.orientation = exifOrientation(seg);
            return true;
        case 0xEE:  // Adobe: transform 0 means the three components are RGB
            dec.adobeRgb = seg.size() >= 12 && seg.starts_with("Adobe") && byte(seg, 11) == 0;
            return true;
        // Segments not handled here, such as comments, are passed over. 0xC4 has its own case
        // above, and 0xC8 and 0xCC are not frame headers.
        default:
            // Any other frame kind (lossless, arithmetic coding, 12-bit) is not for us.
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC)
                return frameHeader(dec, marker, seg);
            return true;
    }
}

// The offset of the marker that ends the entropy-coded data starting at `at`.
size_t endOfScan(std::string_view d, size_t at) {
    for (; at + 1 < d.size(); ++at) {
        if (byte(d, at) != 0xFF) continue;
        const uint8_t next = byte(d, at + 1);
        // Stuffed zeros, fill bytes and restart markers belong to the scan. Data that ends without
        // a marker counts up to its last byte.
        if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) return at;
    }
    return d.size();
}

struct Scan {
    // Point into Decoder::components, in the order in which the scan interleaves their blocks.
    std::vector<Component*> components;
    int ss = 0;
    int se = 0;
    int ah = 0;
    int al = 0;
};

// Reads a block's 63 AC coefficients just to get past them. A symbol holds a run of zeros and a
// size: 0x23 skips two zeros and one coefficient with 3 bits, so k grows by 3.
bool skipAc(Bits& bits, const Huffman& ac) {
    for (int k = 1; k < 64;) {
        const int rs = decode(bits, ac);
        if (rs < 0) return false;
        const int run = rs >> 4;
        const int size = rs & 15;
        if (size == 0) {
            // Size 0 ends the block, except with run 15, which stands for 16 zeros.
            if (run != 15) return true;
            k += 16;
            continue;
        }
        bits.get(size);
        k += run + 1;
    }
    return true;
}

// One block of a scan that carries DC: the first pass of its coefficient, a
// refining bit of it, or (in a sequential JPEG) all of the block.
bool block(Decoder& dec, Bits& bits, const Scan& scan, Component& c, size_t index) {
    if (scan.ah > 0) {
        // A first pass with al = 1 stores the value 5 as 10; a refining bit 1 at al = 0 then makes
        // it 11.
        c.dc[index] = static_cast<int16_t>(c.dc[index] | bits.get(1) << scan.al);
        return true;
    }
    const int size = decode(bits, dec.dcTables[static_cast<size_t>(c.dcTable)]);
    if (size < 0 || size > 15) return false;
    // Clamped, so that no stream of differences, however long, overflows.
    c.pred = std::clamp(c.pred + extend(bits.get(size), size), SHRT_MIN, SHRT_MAX);
    c.dc[index] = static_cast<int16_t>(std::clamp(c.pred * (1 << scan.al), SHRT_MIN, SHRT_MAX));
    return dec.progressive || skipAc(bits, dec.acTables[static_cast<size_t>(c.acTable)]);
}

bool decodeDcScan(Decoder& dec, const Scan& scan, std::string_view d, size_t at) {
    const bool interleaved = scan.components.size() > 1;
    const int wide = interleaved ? dec.mcusWide : scan.components[0]->ownWide;
    const int high = interleaved ? dec.mcusHigh : scan.components[0]->ownHigh;
    for (Component* c : scan.components) {
        c->pred = 0;
        const auto& dc = dec.dcTables[static_cast<size_t>(c->dcTable)];
        const auto& ac = dec.acTables[static_cast<size_t>(c->acTable)];
        // Refining passes read plain bits and need no DC table; a sequential scan needs the AC
        // table as well, to step over the rest of each block.
        if ((scan.ah == 0 && !dc.defined) || (!dec.progressive && !ac.defined)) return false;
    }
    Bits bits(d, at);
    int64_t mcu = 0;
    for (int my = 0; my < high; ++my)
        for (int mx = 0; mx < wide; ++mx, ++mcu) {
            // The marker stands between intervals, so none is expected before the first MCU or
            // after the last.
            if (dec.restartInterval && mcu && mcu % dec.restartInterval == 0) {
                if (!bits.restart()) return false;
                for (Component* c : scan.components) c->pred = 0;
            }
            for (Component* c : scan.components) {
                // A scan of one component walks its blocks row by row, whatever its sampling
                // factors; an interleaved MCU holds h × v blocks of each component.
                const int bw = interleaved ? c->h : 1;
                const int bh = interleaved ? c->v : 1;
                for (int by = 0; by < bh; ++by)
                    for (int bx = 0; bx < bw; ++bx) {
                        const auto index = static_cast<size_t>((my * bh + by) * c->stride + mx * bw + bx);
                        if (!block(dec, bits, scan, *c, index)) return false;
                    }
            }
        }
    if (bits.overran()) return false;
    for (Component* c : scan.components) c->hasDc = true;
    return true;
}

// A scan: its header `seg`, its data from `at`. Gives where it ends.
std::optional<size_t> scan(Decoder& dec, std::string_view seg, std::string_view d, size_t at) {
    if (!dec.frame || seg.empty()) return std::nullopt;
    const size_t count = byte(seg, 0);
    if (count < 1 || count > 4 || seg.size() < 4 + 2 * count) return std::nullopt;
    Scan s;
    for (size_t i = 0; i < count; ++i) {
        auto c = std::find_if(dec.components.begin(), dec.components.end(),
                              [&](const Component& k) { return k.id == byte(seg, 1 + 2 * i); });
        if (c == dec.components.end()) return std::nullopt;
        c->dcTable = byte(seg, 2 + 2 * i) >> 4;
        c->acTable = byte(seg, 2 + 2 * i) & 15;
        if (c->dcTable > 3 || c->acTable > 3) return std::nullopt;
        s.components.push_back(&*c);
    }
    s.ss = byte(seg, 1 + 2 * count);
    s.se = byte(seg, 2 + 2 * count);
    s.ah = byte(seg, 3 + 2 * count) >> 4;
    s.al = byte(seg, 3 + 2 * count) & 15;
    // With al at most 13, the product of the predictor and 1 << al in block() fits an int.
    if (s.al > 13) return std::nullopt;
    const size_t end = endOfScan(d, at);
    // Scans of AC coefficients alone are passed over: the preview has no use for them.
    if (s.ss == 0 && !decodeDcScan(dec, s, d.substr(0, end), at)) return std::nullopt;
    return end;
}

uint8_t sample(const Decoder& dec, const Component& c, int x, int y, int hmax, int vmax) {
    // Components with fewer blocks are stretched by repeating them: at h = 1 of hmax 2, pixels 4
    // and 5 both take block 2.
    const int bx = x * c.h / hmax;
    const int by = y * c.v / vmax;
    const int64_t dc = c.dc[static_cast<size_t>(by * c.stride + bx)];
    // A block's DC coefficient is eight times its mean, around 128.
    const int64_t mean = (dc * dec.quantDc[static_cast<size_t>(c.quant)] + 4) / 8 + 128;
    return static_cast<uint8_t>(std::clamp<int64_t>(mean, 0, 255));
}

// The blocks' means as pixels, stored as the file has them.
std::vector<uint8_t> blockColours(const Decoder& dec, int wide, int high) {
    int hmax = 1;
    int vmax = 1;
    for (const auto& c : dec.components) {
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(wide) * static_cast<size_t>(high) * 3);
    const bool grey = dec.components.size() == 1;
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x) {
            uint8_t* out = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(wide) + static_cast<size_t>(x)) * 3];
            const int a = sample(dec, dec.components[0], x, y, hmax, vmax);
            if (grey) {
                out[0] = out[1] = out[2] = static_cast<uint8_t>(a);
                continue;
            }
            const int b = sample(dec, dec.components[1], x, y, hmax, vmax);
            const int c = sample(dec, dec.components[2], x, y, hmax, vmax);
            if (dec.adobeRgb) {
                out[0] = static_cast<uint8_t>(a), out[1] = static_cast<uint8_t>(b), out[2] = static_cast<uint8_t>(c);
                continue;
            }
            // YCbCr as JFIF defines it, in fixed point (16 bits).
            const int cb = b - 128;
            const int cr = c - 128;
            // For red, 91881 / 65536 is the factor 1.402 and 32768 adds a half for rounding: cr =
            // 100 adds 140.
            out[0] = static_cast<uint8_t>(std::clamp(a + ((91881 * cr + 32768) >> 16), 0, 255));
            out[1] = static_cast<uint8_t>(std::clamp(a - ((22554 * cb + 46802 * cr - 32768) >> 16), 0, 255));
            out[2] = static_cast<uint8_t>(std::clamp(a + ((116130 * cb + 32768) >> 16), 0, 255));
        }
    return rgb;
}

// These markers have no length field, so the two bytes after them must not be read as one.
bool isStandalone(int marker) { return marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

}  // namespace

std::optional<JpegPreview> decodeJpegPreview(std::string_view d) {
    if (d.size() < 4 || byte(d, 0) != 0xFF || byte(d, 1) != 0xD8) return std::nullopt;
    Decoder dec;
    for (size_t at = 2; at + 4 <= d.size();) {
        if (byte(d, at) != 0xFF) return std::nullopt;
        const int marker = byte(d, at + 1);
        if (marker == 0xFF) {
            // A marker may be preceded by any number of FF fill bytes.
            ++at;
            continue;
        }
        if (marker == 0xD9) break;
        if (isStandalone(marker)) {
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker: 67 means 65 bytes of content,
        // and the next marker is 69 bytes on.
        const size_t length = static_cast<size_t>(word(d, at + 2));
        if (length < 2 || at + 2 + length > d.size()) return std::nullopt;
        const std::string_view seg = d.substr(at + 4, length - 2);
        if (marker == 0xDA) {
            const auto end = scan(dec, seg, d, at + 2 + length);
            if (!end) return std::nullopt;
            // The walk resumes at the marker that ended the scan, or stops if the data ended
            // there.
            at = *end;
            continue;
        }
        if (!segment(dec, marker, seg)) return std::nullopt;
        at += 2 + length;
    }
    // Data cut short between scans is accepted as long as every component has had its DC scan by
    // then.
    if (!dec.frame || std::ranges::any_of(dec.components, [](const Component& c) { return !c.hasDc; }))
        return std::nullopt;
    // A partial block at the edge still gives a pixel: 1001 pixels become 126.
    const int wide = (dec.width + 7) / 8;
    const int high = (dec.height + 7) / 8;
    JpegPreview out = uprightPreview(blockColours(dec, wide, high), wide, high, dec.orientation);
    // Orientations 5 to 8 turn the picture by a quarter, so its width and height change places.
    out.fullWidth = dec.orientation >= 5 ? dec.height : dec.width;
    out.fullHeight = dec.orientation >= 5 ? dec.width : dec.height;
    return out;
}

}  // namespace glimsor
