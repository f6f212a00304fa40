// Prints the tool command lines of the format table, one per line, for the
// option sets that the bench and the Windows tool comparison run:
//   SET INPUT KIND PROGRAM ARGUMENT...
// SET names the options, INPUT the input's format (jpeg, png, gif), KIND is
// "writes", "stdout" (the result is its standard output) or "optional" (a
// pass whose outcome is ignored). {in} and {out} stand for the input and the
// result; no argument holds a space.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/formats/format.hpp"
#include "engine/formats/table.hpp"

namespace {

using glimsor::CompressFormat;
using glimsor::CompressOptions;

CompressOptions with(void (*change)(CompressOptions&)) {
    CompressOptions o = glimsor::DefaultOptions();
    change(o);
    return o;
}

const char* kindName(glimsor::ToolRun::Kind k) {
    switch (k) {
        case glimsor::ToolRun::Kind::Stdout: return "stdout";
        case glimsor::ToolRun::Kind::Optional: return "optional";
        default: return "writes";
    }
}

}  // namespace

int main() {
    const std::vector<std::pair<const char*, CompressOptions>> sets{
        {"default", glimsor::DefaultOptions()},
        {"jpeg-quality-90", with([](CompressOptions& o) { o.JpegQuality = 90; })},
        {"webp-lossless", with([](CompressOptions& o) { o.Format = CompressFormat::WebpLossless; })},
        {"webp-lossy", with([](CompressOptions& o) { o.Format = CompressFormat::WebpLossy; })},
    };
    const std::pair<const char*, const char*> inputs[] = {{"jpeg", ".jpg"}, {"png", ".png"}, {"gif", ".gif"}};
    for (const auto& [set, options] : sets) {
        for (const auto& [input, ext] : inputs) {
            const glimsor::Format* format = glimsor::encoderFor(options, ext);
            for (const glimsor::ToolRun& run : format->runs(options, ext, {"{in}", "{out}"})) {
                std::string line = std::string(set) + " " + input + " " + kindName(run.kind) + " " + run.program;
                for (const std::string& a : run.args) line += " " + a;
                std::puts(line.c_str());
            }
        }
    }
    return 0;
}
