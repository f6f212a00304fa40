#pragma once
// The comparison's first picture: a preview of a large JPEG for the page's
// stage, drawn long before the whole picture is decoded. The page asks for it
// as "/session-image/<id>/<which>?fit=<W>x<H>", its stage in device pixels,
// and reads the full picture's size from kFullSizeHeader. The tool set's
// resizer makes it (its draft: libjpeg decodes at a fraction of the size and,
// of a progressive JPEG, only the first scans), as a PNG served from memory.
// Where there is no preview (another format, a picture too small for one to
// gain anything, a failed draft) the answer is "204 No Content" and the page
// draws the full picture; a picture that is not there is a 404.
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

struct FitPicture {
    std::string png;
    int fullWidth = 0;  // as shown, after the EXIF orientation
    int fullHeight = 0;
};

// The preview of `picture` for `box`, made by the resizer of `toolFolder`, or
// nullopt where there is none. Runs a tool: call it off the UI thread.
std::optional<FitPicture> decodeFitted(SessionPicture& picture, FitBox box, const std::string& toolFolder);

}  // namespace glimsor
