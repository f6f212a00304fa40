#pragma once
// File names of the tool set, as stored in the executable and as unpacked;
// GLIMSOR_PROGRAM_SUFFIX (from the build) is ".exe" on Windows, else empty.

namespace glimsor::tools {

inline constexpr const char* kCjpeg = "cjpeg-mod" GLIMSOR_PROGRAM_SUFFIX;
inline constexpr const char* kPngquant = "pngquant-mod" GLIMSOR_PROGRAM_SUFFIX;
inline constexpr const char* kAdvpng = "advpng" GLIMSOR_PROGRAM_SUFFIX;
inline constexpr const char* kAdvdef = "advdef" GLIMSOR_PROGRAM_SUFFIX;
inline constexpr const char* kGifsicle = "gifsicle" GLIMSOR_PROGRAM_SUFFIX;
inline constexpr const char* kCwebp = "cwebp" GLIMSOR_PROGRAM_SUFFIX;
inline constexpr const char* kGif2webp = "gif2webp" GLIMSOR_PROGRAM_SUFFIX;
inline constexpr const char* kJpegtran = "jpegtran" GLIMSOR_PROGRAM_SUFFIX;

}  // namespace glimsor::tools
