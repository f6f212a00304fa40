// The resizer of the tool set: decodes a JPEG, PNG or GIF, turns it upright,
// scales it and writes PPM or PNG, every step by a library. Prints the size
// written ("WIDTHxHEIGHT") or one line saying what is wrong.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "arguments.hpp"
#include "readers.hpp"
#include "scale.hpp"
#include "writers.hpp"

namespace resizer {
namespace {

Result<Picture> load(const Arguments& a) {
    std::FILE* file = std::fopen(a.input.c_str(), "rb");
    if (!file) return std::unexpected(std::string("cannot open the input: ") + std::strerror(errno));
    auto picture = readPicture(file, a.orientation, a.draft ? &a.target : nullptr, a.bands);
    std::fclose(file);
    return picture;
}

Result<Picture> resize(const Arguments& a) {
    auto picture = load(a);
    if (!picture) return picture;
    if (a.bands) {
        flattenOnWhite(*picture);
        return picture;
    }
    const Plan plan = planScale(picture->width, picture->height, a.target);
    auto scaled = scale(std::move(*picture), plan);
    if (scaled && (a.ppm || a.flatten)) flattenOnWhite(*scaled);
    return scaled;
}

Result<Picture> run(const Arguments& a) {
    auto picture = resize(a);
    if (!picture) return picture;
    auto written = a.ppm ? writePpm(a.output, *picture) : writePng(a.output, *picture, a.dpi, a.draft);
    if (!written) return std::unexpected(written.error());
    if (!a.iccPath.empty() && !picture->icc.empty()) {
        if (auto icc = writeBytes(a.iccPath, picture->icc); !icc) {
            std::remove(a.output.c_str());
            return std::unexpected(icc.error());
        }
    }
    return picture;
}

}  // namespace
}  // namespace resizer

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes on both systems: "\n", not "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    using namespace resizer;
    try {
        const auto arguments = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
        if (!arguments) {
            std::fprintf(stderr, "resizer: %s\n", arguments.error().c_str());
            return 2;
        }
        const auto picture = run(*arguments);
        if (!picture) {
            std::fprintf(stderr, "resizer: %s\n", picture.error().c_str());
            return 1;
        }
        std::printf("%dx%d\n", picture->width, picture->height);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "resizer: not enough memory for this picture\n");
        return 1;
    }
}
