#pragma once
// Helpers of the engine tests: options, the mark, and a tool folder of stand-in
// scripts that log their arguments and then do what a test tells them.
#include <cctype>
#include <initializer_list>
#include <string>

#include "engine/broken_files.hpp"
#include "engine/compressor.hpp"
#include "engine/trailer.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

using glimsor::CompressOptions;
using glimsor::OutputMode;

inline const std::string kMark(glimsor::kTrailer.begin(), glimsor::kTrailer.end());
// The JPEG path reads the signature before it runs its tool.
inline const std::string kJpegHead = "\xFF\xD8\xFF";

// Files whole as far as their structure goes (the engine checks that of every
// result), each holding `text`; `padded` adds 40 bytes that the shrinking
// stand-ins below drop again.
inline std::string jpegHolding(const std::string& text, bool padded = false) {
    auto comment = [](const std::string& t) {
        return std::string("\xFF\xFE") + static_cast<char>((t.size() + 2) >> 8) +
               static_cast<char>((t.size() + 2) & 255) + t;
    };
    return "\xFF\xD8" + comment(text) + (padded ? comment(std::string(36, 'x')) : "") + "\xFF\xD9";
}
inline std::string pngHolding(const std::string& text, bool padded = false) {
    std::string png = "\x89PNG\r\n\x1a\n";
    pngChunk(png, "IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13));
    pngChunk(png, "tEXt", "Comment" + std::string(1, '\0') + text);
    pngChunk(png, "IDAT", "");
    if (padded) pngChunk(png, "tEXt", "Padding" + std::string(1, '\0') + std::string(20, 'x'));
    pngChunk(png, "IEND", "");
    return png;
}
inline std::string gifHolding(const std::string& text) {
    return "GIF89a" + std::string("\1\0\1\0\0\0\0", 7) + "\x21\xFE" + static_cast<char>(text.size()) + text +
           std::string(1, '\0') + ";";
}
// Writes its input without the padding (JPEG; PNG).
inline const std::string kShrinkJpeg = "eval last=\\${$#}; head -c -42 \"$last\"; printf '\\377\\331'";
inline const std::string kShrinkPng = "out=${2#--output=}; { head -c -52 \"$1\"; tail -c 12 \"$1\"; } > \"$out\"";
inline const std::string kWholeWebp = std::string("RIFF\x0C\0\0\0WEBPVP8L\0\0\0\0", 20);

inline CompressOptions opts(int format = 0, OutputMode mode = OutputMode::Replace, std::string dir = "") {
    CompressOptions o = glimsor::DefaultOptions();
    o.Format = static_cast<glimsor::CompressFormat>(format);
    o.OutputMode = mode;
    o.OutputDir = std::move(dir);
    return o;
}

// A tool folder of stand-ins: each logs its name and arguments, one per line.
struct StandInTools {
    TempDir dir;
    std::string log = dir / "calls.log";
    StandInTools() {
        copyTools(dir.path());
        writeFile(log, "");
    }
    std::string lib() const { return dir.path(); }
    // `body` runs after the arguments are logged.
    void set(const std::string& tool, const std::string& body) {
        writeScript(dir / tool, "printf '%s\\n' \"" + tool + "\" \"$@\" >> '" + log + "'\n" + body);
    }
    std::string calls() const { return readFile(log); }
};

// The tools read the opened input under a descriptor name whose number varies.
inline std::string withFdNamesAsN(std::string s) {
    for (size_t at = s.find("/dev/fd/"); at != std::string::npos; at = s.find("/dev/fd/", at + 1)) {
        size_t end = at + 8;
        while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
        s.replace(at + 8, end - at - 8, "N");
    }
    return s;
}

inline std::string lines(std::initializer_list<std::string> parts) {
    std::string s;
    for (const auto& p : parts) s += p + "\n";
    return s;
}

}  // namespace testing_support
