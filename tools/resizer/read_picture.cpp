/*
 * Picks a decoder by the input's first bytes and hands it the file rewound to its start. JPEG
 * takes the draft box and the bands into its own decoding. The other formats are decoded in full,
 * ignore the draft, and have their bands picked out afterwards by banded.
 */
#include <cctype>
#include <cstring>

#include "readers.hpp"

namespace resizer {

namespace {

Result<Picture> banded(Result<Picture> picture, int bands) {
    if (picture && bands > 0) keepEveryNthBand(*picture, bands);
    return picture;
}

}  // namespace

Result<Picture> readPicture(std::FILE* file, int orientation, const Target* draft, int bands) {
    unsigned char head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (std::ferror(file)) return std::unexpected("cannot read the input");
    if (got == 0) return std::unexpected("the input is empty");
    if (std::fseek(file, 0, SEEK_SET) != 0) return std::unexpected("cannot read the input from its start again");
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Each test checks `got` first, so an input shorter than a signature falls through to the
    // error at the end.
    if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
        return readJpeg(file, orientation, draft, bands);
    if (got == 8 && std::memcmp(head, png, 8) == 0) return banded(readPng(file, orientation), bands);
    if (got >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0))
        return banded(readGif(file, orientation), bands);
    if (got >= 3 && head[0] == 'P' && head[1] == '6' && std::isspace(head[2]))
        return banded(readPpm(file, orientation), bands);
    return std::unexpected("the input is not a JPEG, PNG, GIF or PPM file");
}

}  // namespace resizer
