#pragma once
#include <cstdint>
#include <string>

namespace glimsor {

enum class OutputMode : int {
    Replace = 0,  // the result takes the input's place (or sits beside it, for WebP)
    Custom = 1,   // the result is written into OutputDir
};

// Any integer may arrive from the page; only 0 to 3 have a meaning.
enum class CompressFormat : int {
    Original = 0,
    WebpLossless = 1,
    WebpLossy = 2,
    Jpeg = 3,  // PNG and GIF (first frame) become JPEG, transparency on white
};

// How the picture's dimensions are changed: not at all, to fit within
// ResizeWidth x ResizeHeight keeping the aspect ratio, or to exactly that size
// (scaled to cover, cropped from the centre).
enum class ResizeMode : int { None = 0, Fit = 1, Exact = 2 };

// The initialisers are the defaults: the command line runs with them, the
// window starts from them and the page is handed them (one place for them).
struct CompressOptions {
    glimsor::OutputMode OutputMode = glimsor::OutputMode::Replace;
    std::string OutputDir;
    CompressFormat Format = CompressFormat::Original;
    int JpegQuality = 67;
    int PngQualityMin = 10;
    int PngQualityMax = 98;
    int GifLossy = 30;
    int Threads = 4;  // desktop mode only; the engine ignores it
    // The result keeps the input's time of last change: photo libraries sort by it.
    bool KeepModifiedTime = true;
    // With a custom folder: the folder below OutputDir that this file goes to
    // ("旅行/2023"), keeping the structure of a chosen folder. It must stay
    // inside OutputDir (staysInside); empty for a file taken on its own.
    std::string OutputSubfolder;
    // A size the result must fit, in bytes, mark included; 0 for none. With
    // either set the result is a new file and never replaces its original.
    int64_t MaxSize = 0;
    int64_t MinSize = 0;
    // A cloud file whose contents are online only (OneDrive and other sync
    // clients) is downloaded and compressed; off, it is passed over unread.
    bool IncludeCloudFiles = false;
    // New dimensions for the result; with a resize, a dpi or format Jpeg set
    // the result is a new file too. A fit never enlarges unless AllowUpscale.
    ResizeMode Resize = ResizeMode::None;
    int ResizeWidth = 0;
    int ResizeHeight = 0;
    bool AllowUpscale = false;
    int Dpi = 0;  // the density written into the result; 0 leaves it as it is
};

CompressOptions DefaultOptions();

// The allowed range of each number; values outside are clamped into it.
struct NumberRange {
    int min;
    int max;
};
inline constexpr NumberRange kJpegQualityRange{1, 100};
inline constexpr NumberRange kPngQualityRange{0, 100};  // both ends of the PNG pair
inline constexpr NumberRange kGifLossyRange{0, 200};
inline constexpr NumberRange kThreadsRange{1, 16};
// Either side of a resize, in pixels (only looked at with a resize set).
inline constexpr NumberRange kResizePixelsRange{1, 20000};
inline constexpr NumberRange kDpiRange{0, 2400};

// Clamps every number into its range and puts the PNG pair in order.
void clampNumbers(CompressOptions& o);

// In KB (1024 bytes), as the settings hold them.
inline constexpr NumberRange kSizeLimitKBRange{0, 1024 * 1024};

inline bool hasSizeLimit(const CompressOptions& o) { return o.MaxSize > 0 || o.MinSize > 0; }

inline bool hasResize(const CompressOptions& o) { return o.Resize != ResizeMode::None; }

// Any of these makes the result a new file, never the original's replacement.
inline bool makesNewFile(const CompressOptions& o) { return hasSizeLimit(o) || hasResize(o) || o.Dpi > 0; }

inline bool isWebp(CompressFormat f) { return f == CompressFormat::WebpLossless || f == CompressFormat::WebpLossy; }

}  // namespace glimsor
