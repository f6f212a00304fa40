// The preview made presentable: turned upright, and written as a BMP.
#include <algorithm>

#include "desktop/jpeg_preview.hpp"

namespace glimsor {

// Goes over the output pixels and fetches each from its place in the stored picture, so that no
// output pixel is left unset or written twice. `orientation` must be 1 to 8 and `rgb` must hold
// wide * high * 3 bytes, since the copy below checks no bounds.
JpegPreview uprightPreview(std::vector<uint8_t> rgb, int wide, int high, int orientation) {
    JpegPreview out;
    // Orientations 5 to 8 involve a quarter turn, so width and height change places.
    const bool sideways = orientation >= 5;
    out.width = sideways ? high : wide;
    out.height = sideways ? wide : high;
    if (orientation == 1) {
        out.rgb = std::move(rgb);
        return out;
    }
    out.rgb.resize(rgb.size());
    for (int oy = 0; oy < out.height; ++oy)
        for (int ox = 0; ox < out.width; ++ox) {
            int sx = ox;
            int sy = oy;
            switch (orientation) {
                case 2: sx = wide - 1 - ox; break;
                case 3: sx = wide - 1 - ox, sy = high - 1 - oy; break;
                case 4: sy = high - 1 - oy; break;
                case 5: sx = oy, sy = ox; break;
                // A stored picture 4 wide and 2 high comes out 2 wide and 4 high: output (0,0) is
                // read from stored (0,1), the bottom left, and output (1,0) from stored (0,0).
                case 6: sx = oy, sy = high - 1 - ox; break;
                case 7: sx = wide - 1 - oy, sy = high - 1 - ox; break;
                default: sx = wide - 1 - oy, sy = ox; break;  // 8
            }
            const size_t from = (static_cast<size_t>(sy) * static_cast<size_t>(wide) + static_cast<size_t>(sx)) * 3;
            const size_t to = (static_cast<size_t>(oy) * static_cast<size_t>(out.width) + static_cast<size_t>(ox)) * 3;
            std::copy_n(&rgb[from], 3, &out.rgb[to]);
        }
    return out;
}

std::string previewAsBmp(const JpegPreview& p) {
    // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and fill a row of
    // 16. The padding stays zero from the string's construction.
    const size_t row = (static_cast<size_t>(p.width) * 3 + 3) / 4 * 4;
    const size_t pixels = row * static_cast<size_t>(p.height);
    std::string bmp(54 + pixels, '\0');
    // Writes the low `bytes` bytes of `v`, lowest first, as BMP headers want them.
    auto put = [&bmp](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, static_cast<uint32_t>(bmp.size()), 4);
    put(10, 54, 4);  // where the pixels start
    put(14, 40, 4);  // BITMAPINFOHEADER
    put(18, static_cast<uint32_t>(p.width), 4);
    put(22, static_cast<uint32_t>(p.height), 4);  // positive: rows bottom up
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, static_cast<uint32_t>(pixels), 4);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* in = &p.rgb[static_cast<size_t>(y) * static_cast<size_t>(p.width) * 3];
        char* out = &bmp[54 + static_cast<size_t>(p.height - 1 - y) * row];
        for (int x = 0; x < p.width; ++x, in += 3, out += 3) {
            // The preview holds red, green, blue; a 24-bit BMP wants blue first.
            out[0] = static_cast<char>(in[2]);
            out[1] = static_cast<char>(in[1]);
            out[2] = static_cast<char>(in[0]);
        }
    }
    return bmp;
}

}  // namespace glimsor
