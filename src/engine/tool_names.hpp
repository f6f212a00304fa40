#pragma once
// File names of the tool set, as stored in the executable and as unpacked.

namespace glimsor::tools {

inline constexpr const char* kCjpeg = "cjpeg-mod";
inline constexpr const char* kPngquant = "pngquant-mod";
inline constexpr const char* kAdvpng = "advpng";
inline constexpr const char* kAdvdef = "advdef";
inline constexpr const char* kGifsicle = "gifsicle";
inline constexpr const char* kCwebp = "cwebp";
inline constexpr const char* kGif2webp = "gif2webp";

}  // namespace glimsor::tools
