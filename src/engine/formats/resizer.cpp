/*
 * Turns a ResizeRequest into the resizer's command line, runs the program and reads back what it
 * made. runResizer works in the folder of a plan that already exists and answers with the
 * dimensions the program printed; draftPicture has no plan, so it sets up a folder and a launch of
 * its own and answers with the PNG's bytes. Both get their arguments from resizerArgs and look for
 * the program before launching it, so that its absence gives its own message.
 */
#include "engine/formats/resizer.hpp"

#include <charconv>

#include "common/strformat.hpp"
#include "engine/messages.hpp"
#include "engine/paths.hpp"
#include "engine/tool_names.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"

namespace glimsor {

namespace {

constexpr const char* kResizerProgram = tools::kResizer;

// "413x626", the last line the resizer writes on success.
std::optional<Dimensions> reportedSize(const std::string& output) {
    std::string line = output;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // With a single line find_last_of gives npos, and npos + 1 wraps to 0, so nothing is erased.
    // "note\n413x626\r\n", trimmed above, leaves "413x626".
    line.erase(0, line.find_last_of('\n') + 1);
    const size_t x = line.find('x');
    if (x == std::string::npos) return std::nullopt;
    Dimensions d;
    const char* end = line.data() + line.size();
    auto w = std::from_chars(line.data(), line.data() + x, d.width);
    auto h = std::from_chars(line.data() + x + 1, end, d.height);
    // Each number must fill its whole side of the x: "413x626px", "x626" and a number too big for
    // the field are all refused.
    if (w.ec != std::errc() || w.ptr != line.data() + x || h.ec != std::errc() || h.ptr != end) return std::nullopt;
    // from_chars accepts a minus sign, so "-4x5" gets as far as this.
    if (d.width <= 0 || d.height <= 0) return std::nullopt;
    return d;
}

constexpr const char* kDraftName = "draft.png";

Result<std::string> readWhole(const File& folder, const std::string& name) {
    auto file = openEntryForReading(folder, name);
    if (!file) return fail(file.error());
    auto st = statFile(*file);
    if (!st) return fail(st.error());
    return readUpTo(*file, st->size);
}

}  // namespace

ResizeRequest resizeRequestFor(const CompressOptions& o) {
    ResizeRequest r;
    r.mode = o.Resize;
    r.width = o.ResizeWidth;
    r.height = o.ResizeHeight;
    r.upscale = o.AllowUpscale;
    return r;
}

// Fields at their defaults add no option, and mode None adds no size, though the picture may still
// be turned or flattened. Fit 800x600 with upscale and orientation 6 gives --fit=800x600 --upscale
// --orientation=6, then input and output, in that order.
std::vector<std::string> resizerArgs(const ResizeRequest& r, const std::string& input, const std::string& output) {
    std::vector<std::string> args;
    if (r.mode == ResizeMode::Fit) args.push_back(strprintf("--fit=%dx%d", r.width, r.height));
    if (r.mode == ResizeMode::Exact) args.push_back(strprintf("--exact=%dx%d", r.width, r.height));
    if (r.mode == ResizeMode::Fit && r.upscale) args.emplace_back("--upscale");
    if (r.orientation != 1) args.push_back(strprintf("--orientation=%d", r.orientation));
    if (r.flatten) args.emplace_back("--flatten");
    if (!r.profile.empty()) args.push_back("--icc=" + r.profile);
    if (r.dpi > 0) args.push_back(strprintf("--dpi=%d", r.dpi));
    if (r.draft) args.emplace_back("--draft");
    if (r.bands > 0) args.push_back(strprintf("--bands=%d", r.bands));
    args.insert(args.end(), {input, output});
    return args;
}

Result<Dimensions> runResizer(const Encoding& e, const WorkPlan& plan, const ResizeRequest& r,
                              const std::string& output, const std::string& input) {
    if (pathMissing(e.toolPath(kResizerProgram))) return fail(strprintf(kResizerMissing, kResizerProgram));
    ProcessResult run =
        runTool(e, plan, {kResizerProgram, resizerArgs(r, input.empty() ? e.inputArg() : input, output)});
    if (run.error) return fail(toolError(kResizeFailed, run.output, *run.error));
    auto size = reportedSize(run.output);
    // A run that ends well but prints no size still fails: searchShrinking works out its next
    // scale from these dimensions.
    if (!size) return fail(toolError(kResizeFailed, run.output, Error::plain("no size reported")));
    return *size;
}

Result<std::string> draftPicture(const std::string& toolDir, const File& input, int orientation, Dimensions box) {
    const std::string program = toolDir + "/" + kResizerProgram;
    if (pathMissing(program)) return fail(strprintf(kResizerMissing, kResizerProgram));
    auto tools = openFolder(toolDir);
    if (!tools) return fail(tools.error());
    auto work = PrivateFolder::create(*tools, toolDir, kWorkFolderPrefix);
    if (!work) return fail(work.error());
    ResizeRequest r;
    r.mode = ResizeMode::Fit;
    r.width = box.width;
    r.height = box.height;
    r.orientation = orientation;
    r.draft = true;
    ProcessSpec launch;
    launch.program = program;
    launch.args = resizerArgs(r, toolPathArg(childPathOf(input, "")), kDraftName);
    // The output name is relative, so the draft lands in this folder, where readWhole looks for
    // it.
    launch.workingFolder = &work->handle();
    launch.sharedFiles = {&input};
    limitAsATool(launch);
    ProcessResult run = runProcess(launch);
    if (run.error) return fail(toolError(kResizeFailed, run.output, *run.error));
    // The bytes are read while `work` still holds the folder.
    return readWhole(work->handle(), kDraftName);
}

}  // namespace glimsor
