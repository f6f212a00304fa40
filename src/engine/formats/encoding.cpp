// What the formats share: running a command line in the work folder, and
// taking the finished result.
#include <algorithm>
#include <thread>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/formats/format.hpp"
#include "engine/image_structure.hpp"
#include "engine/messages.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "platform/cpu.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"

namespace glimsor {

std::string Encoding::toolPath(const char* name) const { return toolDir + "/" + name; }

std::string Encoding::inputArg() const { return toolPathArg(childPathOf(input.file, input.path)); }

Error toolError(const char* wording, const std::string& output, const Error& cause) {
    return Error::wrap(strprintf("%s: %s\n%s", wording, output.c_str(), cause.text.c_str()), cause);
}

void limitAsATool(ProcessSpec& launch) {
    launch.addressSpaceLimit = toolMemoryLimit();
    launch.cpuTimeLimit = 10 * 60;  // seconds; why this figure: beside toolMemoryLimit()
}

// The tool starts in the work folder, so its output names are short and relative.
ProcessResult runTool(const Encoding& e, const WorkPlan& plan, const ToolRun& run, const File* stdoutFile) {
    ProcessSpec launch;
    launch.program = e.toolPath(run.program);
    launch.args = run.args;
    launch.workingFolder = &plan.toolsFolder();
    launch.sharedFiles = {&e.input.file};
    launch.stdoutFile = stdoutFile;
    limitAsATool(launch);
    launch.stop = e.stop;
    return runProcess(launch);
}

Result<std::string> runAll(const Encoding& e, const WorkPlan& plan, const std::vector<ToolRun>& runs,
                           const char* wording) {
    std::string firstOutput;
    for (size_t i = 0; i < runs.size(); ++i) {
        const ToolRun& run = runs[i];
        if (e.stop && e.stop->requested()) return fail(toolError(wording, firstOutput, Error::plain("interrupted")));
        if (run.kind == ToolRun::Kind::Optional) {
            // A bonus pass: it replaces the result only when it finishes.
            if (!pathMissing(e.toolPath(run.program))) runTool(e, plan, run);
            continue;
        }
        ProcessResult r = runTool(e, plan, run);
        if (r.error) return fail(toolError(wording, r.output, *r.error));
        if (i == 0) firstOutput = std::move(r.output);
    }
    return firstOutput;
}

namespace {

struct Whole {
    int64_t size = 0;
    Dimensions dimensions;  // 0 x 0 when the header says none
};

// The result at `name` in `folder`: there, not empty and a whole image of
// `kind`; its size. A tool that ran out of disk space may still end with
// status 0: one that says it succeeded without a whole result has failed.
Result<Whole> wholeResult(const File& folder, const std::string& name, ImageKind kind) {
    auto toolFault = [](std::string text) { return Error::of(Fault::toolFailed, std::move(text)); };
    auto there = statEntry(folder, name);
    if (there && !*there) return fail(toolFault("no output file written"));
    auto reading = openEntryForReading(folder, name);
    if (!reading) return fail(reading.error());
    auto st = statFile(*reading);
    if (!st) return fail(st.error());
    if (st->size == 0) return fail(toolFault("empty output file"));
    if (!isWholeImage(*reading, st->size, kind)) return fail(toolFault(strprintf(kNotWhole, imageKindName(kind))));
    return Whole{st->size, imageDimensions(*reading, kind).value_or(Dimensions{})};
}

}  // namespace

Result<WorkResult> finishWork(WorkPlan plan, const char* wording, const std::string& toolOutput) {
    if (interruptRequested()) return fail(toolError(wording, toolOutput, Error::plain("interrupted")));
    const ImageKind kind = imageKindOfName(plan.target);
    auto size = wholeResult(plan.toolsFolder(), plan.workName, kind);
    if (!size) return fail(toolError(wording, toolOutput, size.error()));
    if (plan.toolWork) {
        // Written by this program itself, beside where it goes, and checked again there.
        if (auto in = bringIntoWork(plan, size->size); !in) return fail(in.error());
        size = wholeResult(plan.work.handle(), plan.workName, kind);
        if (!size) return fail(toolError(wording, toolOutput, size.error()));
    }
    auto file = openEntryForAppending(plan.work.handle(), plan.workName);
    if (!file) return fail(toolError(wording, toolOutput, file.error()));
    WorkResult done{std::move(plan), std::move(*file), size->size};
    done.width = size->dimensions.width;
    done.height = size->dimensions.height;
    return done;
}

// Trials at once: each is one tool run on a processor of its own; beyond four
// the search gains little and the machine's other work loses.
constexpr int kMostTrialsAtOnce = 4;

LevelSearch limitSearch(const CompressOptions& o, int lowest, int highest) {
    const auto mark = static_cast<int64_t>(kTrailer.size());
    return LevelSearch{lowest, highest, o.MaxSize > 0 ? o.MaxSize - mark : 0, o.MinSize > 0 ? o.MinSize - mark : 0,
                       std::clamp(usableProcessorCount(), 2, kMostTrialsAtOnce)};
}

Result<std::vector<int64_t>> trialRound(const std::vector<int>& levels, const Trial& trial) {
    std::vector<Result<int64_t>> sizes(levels.size(), Result<int64_t>(0));
    {
        std::vector<std::jthread> running;
        for (size_t i = 0; i < levels.size(); ++i) running.emplace_back([&, i] { sizes[i] = trial(levels[i]); });
    }
    std::vector<int64_t> out;
    for (auto& s : sizes) {
        if (!s) return fail(s.error());
        out.push_back(*s);
    }
    return out;
}

std::string jpegTrialName(int attempt, int quality) { return strprintf("s%d-q%d", attempt, quality); }

Result<LevelFound> searchJpegQuality(
    const CompressOptions& o, int attempt,
    const std::function<Result<int64_t>(int quality, const std::string& name)>& encodeAt, int expected) {
    LevelSearch search = limitSearch(o, kLowestLimitJpegQuality, kJpegQualityRange.max);
    search.expected = expected;
    // The highest quality that fits, not merely one near the limit: with an
    // estimate the first round nearly always holds both neighbours, and
    // without one the picture is small and its rounds short.
    search.untilBracketed = true;
    return searchLevel(search, [&](const std::vector<int>& q) {
        return trialRound(q, [&](int quality) { return encodeAt(quality, jpegTrialName(attempt, quality)); });
    });
}

Result<int64_t> trialSize(const WorkPlan& plan, const std::string& name, const char* wording,
                          const std::string& toolOutput) {
    auto st = statEntry(plan.toolsFolder(), name);
    if (!st) return fail(toolError(wording, toolOutput, st.error()));
    if (!*st) return fail(toolError(wording, toolOutput, Error::of(Fault::toolFailed, "no output file written")));
    return (*st)->size;
}

Result<WorkResult> finishTrial(WorkPlan plan, const std::string& name, const char* wording) {
    if (auto r = renameEntry(plan.toolsFolder(), name, plan.toolsFolder(), plan.workName); !r)
        return fail(Error::wrap(strprintf(kCreateFailed, r.error().text.c_str()), r.error()));
    return finishWork(std::move(plan), wording, "");
}

}  // namespace glimsor
