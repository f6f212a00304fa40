#pragma once
// One image format as the engine knows it: what it reads, how its failures are
// worded, what its results are called, the tool command lines it runs, and
// how it runs them. Each format fills one entry of the table (table.cpp); the
// tools read the opened input and write into the run's private work folder
// (work_files.hpp), and a format hands back the finished work file, open,
// never touching the input or the place where the result goes.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/formats/size_search.hpp"
#include "engine/options.hpp"
#include "engine/work_files.hpp"
#include "platform/process.hpp"

namespace glimsor {

// One tool run: a program of the tool folder and its arguments.
struct ToolRun {
    enum class Kind {
        Writes,    // must succeed; writes the result itself
        Stdout,    // must succeed; its standard output is the result
        Optional,  // a bonus pass over the result: skipped when missing, its outcome ignored
    };
    const char* program;
    std::vector<std::string> args;
    Kind kind = Kind::Writes;
};

// The names a command line is written with: the input and the result, as the
// tools are given them (placeholders, when the lines are only printed).
struct RunNames {
    std::string input;
    std::string output;
};

// What a format's encoder works with.
struct Encoding {
    const InputFile& input;
    const CompressOptions& options;
    const std::string& toolDir;
    std::string output;                // where the result is to go
    bool makeOutputFolder = false;     // the output folder is made when the work is planned
    const StopSwitch* stop = nullptr;  // the caller's, for every tool run

    std::string toolPath(const char* name) const;
    // The name under which the tools read the opened input.
    std::string inputArg() const;
    Result<WorkPlan> plan() const { return planWork(input, output, toolDir, makeOutputFolder); }
};

struct Format {
    // The images it compresses as they are, lower-case; empty for a format
    // that is only converted to.
    std::span<const std::string_view> extensions;
    // Chosen for every image when the options ask for it (a conversion).
    bool (*convertsTo)(const CompressOptions&);
    // Its failure wording for an input of this extension ("JPEG 压缩失败", ...).
    const char* (*failureWording)(const std::string& inputExt);
    // The extension its results get; nullptr keeps the input's name.
    const char* outputExtension;
    // The command lines it runs first, from the options alone. Pure: the
    // exact-argument test and the line printer read them.
    std::vector<ToolRun> (*runs)(const CompressOptions&, const std::string& inputExt, const RunNames&);
    // Why an input of this format is left as it is whatever it is encoded to
    // (the tools would lose part of it); nullptr when there is nothing to say.
    std::optional<Error> (*reasonToLeave)(const InputFile&, const CompressOptions&);
    // Runs the tools into a planned work folder.
    Result<WorkResult> (*encode)(const Encoding&);
    // The same, searching its setting for a result that fits the options'
    // size limit; nullptr where the format has no such search yet.
    Result<WorkResult> (*encodeToSize)(const Encoding&);
    // Its own encoder makes every result, in whatever format the options
    // ask for (it decodes first), and every result is a new file: the input
    // is never replaced. Off for the formats the tools read as they are.
    bool convertsItself = false;
};

// ---- what the formats share (encoding.cpp) ------------------------------------
// "<wording>: <tool output>\n<cause>".
Error toolError(const char* wording, const std::string& output, const Error& cause);
// Gives `launch` the ceilings every tool run gets.
void limitAsATool(ProcessSpec& launch);
// Runs one line in `plan`'s work folder, with the ceilings every tool run gets.
ProcessResult runTool(const Encoding& e, const WorkPlan& plan, const ToolRun& run, const File* stdoutFile = nullptr);
// Runs the lines in order: the first that must succeed and fails ends it with
// its error in `wording`; the optional ones are skipped when their tool is
// missing. The output of the first line comes back.
Result<std::string> runAll(const Encoding& e, const WorkPlan& plan, const std::vector<ToolRun>& runs,
                           const char* wording);
// Takes the finished work file: it must exist, hold something and be a whole
// image of the target's kind. Everything after works on the handle opened here.
Result<WorkResult> finishWork(WorkPlan plan, const char* wording, const std::string& toolOutput);

// ---- a size limit's search (encoding.cpp) -------------------------------------
// The search of levels lowest..highest for a result that, mark included, fits
// the options' size range, with as many trials at once as there are processors (2 to 4).
LevelSearch limitSearch(const CompressOptions& o, int lowest, int highest);
// One trial of a search: the tools run into the work file `name` of `plan`'s
// tool folder; its size.
using Trial = std::function<Result<int64_t>(int level)>;
// A round of trials, one thread each; their sizes in the order of `levels`,
// or the first error.
Result<std::vector<int64_t>> trialRound(const std::vector<int>& levels, const Trial& trial);
// The size of the work file `name` a tool wrote, which must be there.
Result<int64_t> trialSize(const WorkPlan& plan, const std::string& name, const char* wording,
                          const std::string& toolOutput);
// Below this quality the quantiser's steps outgrow the fine detail of a photo:
// 8x8 blocks show on skin and sky, edges ring and gradients band at ordinary
// viewing size, which no upload form wants. A limit that needs less is met
// with fewer pixels instead, unless the pixels are fixed.
inline constexpr int kLowestLimitJpegQuality = 30;
// A JPEG trial's work file: its quality on the picture of `attempt`.
std::string jpegTrialName(int attempt, int quality);
// A limit's search of the JPEG quality on the picture of `attempt`;
// `encodeAt` writes the trial `name` at `quality` and gives its size. Its
// first round is aimed around `expected` when an estimate gave one (else 0).
Result<LevelFound> searchJpegQuality(
    const CompressOptions& o, int attempt,
    const std::function<Result<int64_t>(int quality, const std::string& name)>& encodeAt, int expected = 0);
// The chosen trial becomes the run's result.
Result<WorkResult> finishTrial(WorkPlan plan, const std::string& name, const char* wording);

// The formats, each in its own file.
extern const Format kJpegFormat;
extern const Format kPngFormat;
extern const Format kGifFormat;
extern const Format kWebpFormat;
extern const Format kHeicFormat;

}  // namespace glimsor
