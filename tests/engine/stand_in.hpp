#pragma once
// Helpers of the engine tests: options, the mark, and a tool folder of stand-in
// scripts that log their arguments and then do what a test tells them.
#include <cctype>
#include <initializer_list>
#include <string>

#include "engine/compressor.hpp"
#include "engine/trailer.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

using glimsor::CompressOptions;
using glimsor::OutputMode;

inline const std::string kMark(glimsor::kTrailer.begin(), glimsor::kTrailer.end());
// The JPEG path reads the signature before it runs its tool.
inline const std::string kJpegHead = "\xFF\xD8\xFF";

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
        copyToolset(dir.path());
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
