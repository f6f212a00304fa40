#pragma once
// The comparison's first picture: a large JPEG at 1/8 of its size, from its
// DC coefficients alone (jpeg_preview), so that the page has its fit view to
// draw long before the whole picture is decoded. Of a progressive JPEG (every
// result of ours is one) only the first scans are read, a few percent of the
// file. The page asks for it as "/session-image/<id>/<which>?fit=<W>x<H>",
// its stage in device pixels; the answer is an uncompressed BMP, quick to
// make and to decode, in memory only, with the full picture's size in
// kFullSizeHeader. A picture that is not a JPEG, or too small for a preview
// to gain anything, gets "204 No Content"; one that is not there, a 404.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/session_images.hpp"

namespace glimsor {

inline constexpr const char* kFullSizeHeader = "X-Picture-Size";  // "<width>x<height>"

struct FitBox {
    int width = 0;
    int height = 0;
};

// The box a session-image request path asks for, or nullopt (a request for
// the full picture, or a box that is not a sane size).
std::optional<FitBox> fitBoxOf(std::string_view requestPath);

// Whether a width×height picture is shown at a quarter of its size or less
// when fitted into `box`: only then is its full decode slow enough, and the
// 1/8 preview sharp enough, for a preview to be worth it.
bool worthAPreview(int width, int height, FitBox box);

// Where the first scans of a progressive JPEG that give every component its
// DC coefficients end. 0 for any other JPEG or anything unreadable. `byteAt`
// gives the byte at an offset, or -1 past the end.
int64_t progressiveDcLength(const std::function<int(int64_t)>& byteAt);

struct FitPicture {
    std::string bmp;
    int fullWidth = 0;  // as shown, after the EXIF orientation
    int fullHeight = 0;
};

// The preview of `picture` for `box`, or nullopt where it is no JPEG, too
// small, or does not decode. Reads the file: call it off the UI thread.
std::optional<FitPicture> decodeFitted(SessionPicture& picture, FitBox box);

}  // namespace glimsor
