/*
 * Turns the argument list into a CliRequest, or into the one error line to print. parseCommandLine
 * walks the arguments and hands each one that begins with "--" to applySwitch, which looks up the
 * name in a table built once and runs that entry's function on the request; what is left over
 * becomes a path. The functions in the table share a few readers that check a value and convert it
 * before the request is changed. The first failure ends the walk, and the half-filled request is
 * dropped with it. Checks that span two switches must not depend on the order in which they were
 * typed.
 */
#include "cli/switches.hpp"

#include <cctype>
#include <charconv>
#include <functional>
#include <map>

#include "common/strformat.hpp"
#include "engine/paths.hpp"
#include "platform/system.hpp"

#ifndef GLIMSOR_VERSION
// Has to expand to a quoted string, since versionText appends it to a std::string.
#define GLIMSOR_VERSION "0"
#endif

namespace glimsor {

namespace {

constexpr const char* kUnknownSwitch = "未知选项: %s (glimsor --help 列出全部选项)";
// The name fills the first two places and the table's example the third, so a bare "--format" at
// the end suggests "--format=webp".
constexpr const char* kMissingValue = "选项 %s 需要一个值 (例如 %s=%s)";
constexpr const char* kNoValueWanted = "选项 %s 不带值: %s";
constexpr const char* kBadNumber = "选项 %s 的值无效: %s (应为 %d 到 %d 的整数)";
constexpr const char* kBadFormat = "选项 --format 的值无效: %s (应为 keep、jpeg、webp 或 webp-lossless)";
constexpr const char* kBadDimensions = "选项 %s 的值无效: %s (应为 宽x高, 各为 %d 到 %d 的整数像素, 例如 413x626)";
constexpr const char* kFitAndExact = "选项 --fit 和 --exact 只能给出一个";
constexpr const char* kBadFolder = "选项 --output 的值无效: 无法确定目录 %s 的位置";
constexpr const char* kBadSize = "选项 %s 的值无效: %s (应为 1 到 %d 的整数, 单位 K、KB、M 或 MB, 不写单位即 KB)";
constexpr const char* kMinAboveMax = "选项 --min-size 的值 %s 大于 --max-size 的值 %s";
constexpr const char* kNoPaths = "没有给出要压缩的文件或目录 (glimsor --help 查看用法)";

// from_chars takes no leading blank and no plus sign, and reports a number too large for an int
// through `ec`. Comparing `at` with `end` refuses trailing text: "80x" stops at the "x" and fails,
// although 80 alone would be in range.
Result<int> numberIn(const std::string& name, const std::string& value, NumberRange range) {
    int n = 0;
    const char* end = value.data() + value.size();
    auto [at, ec] = std::from_chars(value.data(), end, n);
    if (value.empty() || ec != std::errc() || at != end || n < range.min || n > range.max)
        return fail(strprintf(kBadNumber, name.c_str(), value.c_str(), range.min, range.max));
    return n;
}

// "200K", "200kb", "2M", "2MB" or "200" (KB), as a site's form writes a
// limit; KB is 1024 bytes, as file managers count.
Result<int64_t> sizeIn(const std::string& name, const std::string& value) {
    // Splits the value where its leading digits end. "2MB" gives 2 and "MB"; "1.5M" gives 1 and
    // ".5M", which is no unit and is refused; "-5" has no leading digit at all.
    size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    std::string unit = value.substr(digits);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // the bytes of non-ASCII text can be where char is signed.
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Counts in KB, so that the result can be held against kSizeLimitKBRange; 0 marks an unknown
    // unit.
    const int64_t perUnit = unit.empty() || unit == "K" || unit == "KB" ? 1 : unit == "M" || unit == "MB" ? 1024 : 0;
    long long n = 0;
    auto [at, ec] = std::from_chars(value.data(), value.data() + digits, n);
    const int64_t kb = n * perUnit;
    if (digits == 0 || perUnit == 0 || ec != std::errc() || n > kSizeLimitKBRange.max || kb < 1 ||
        kb > kSizeLimitKBRange.max)
        return fail(strprintf(kBadSize, name.c_str(), value.c_str(), kSizeLimitKBRange.max));
    // Options hold bytes: "200K" gives 200 * 1024 = 204800, and "2M" gives 2048 KB, which is
    // 2097152.
    return kb * 1024;
}

// "413x626" (or "413X626"): a width and a height in pixels.
Status dimensionsIn(CliRequest& r, const std::string& name, const std::string& value, ResizeMode mode) {
    // Both sides are read by numberIn, but its message would show only one of them. This one
    // replaces it and shows the value as it was typed.
    const auto bad = [&] {
        return fail(
            strprintf(kBadDimensions, name.c_str(), value.c_str(), kResizePixelsRange.min, kResizePixelsRange.max));
    };
    // Splits at the first "x" only. In "413x626x2" the height would be "626x2", which numberIn
    // refuses, as it does the empty side of "413x".
    const size_t x = value.find_first_of("xX");
    if (x == std::string::npos) return bad();
    const auto side = [&](const std::string& digits) { return numberIn(name, digits, kResizePixelsRange); };
    auto w = side(value.substr(0, x));
    auto h = side(value.substr(x + 1));
    if (!w || !h) return bad();
    // Refuses the second of --fit and --exact, whichever comes first, because both write the same
    // three fields. The same switch given twice passes, and the later value stands.
    if (hasResize(r.options) && r.options.Resize != mode) return fail(kFitAndExact);
    r.options.Resize = mode;
    r.options.ResizeWidth = *w;
    r.options.ResizeHeight = *h;
    return {};
}

// The custom folder names one place whatever the tools' working folder is.
Result<std::string> outputFolder(const std::string& value) {
    if (value.empty()) return fail(strprintf(kBadFolder, "\"\""));
    if (isAbsolutePath(value)) return cleanPath(value);
    // A relative folder is resolved here, while the working folder is still the one the user typed
    // it in. If that folder can't be found out, the switch fails rather than keeping a relative
    // path.
    const std::string here = currentFolder();
    if (here.empty()) return fail(strprintf(kBadFolder, value.c_str()));
    return cleanPath(joinPath(here, value));
}

// One row of the table. `apply` gets the name as well as the value, so that readers shared by
// several switches can name the right one in an error. `example` is read only when `takesValue` is
// set.
struct Switch {
    bool takesValue;
    const char* example;  // of a value, for the error that names a missing one
    std::function<Status(CliRequest&, const std::string& name, const std::string& value)> apply;
};

using SwitchTable = std::map<std::string, Switch>;
// Declared ahead because switches() merges this table in before its definition appears.
SwitchTable otherSwitches();

// The limits a result must meet: its size, its pixels, its density.
SwitchTable limitSwitches() {
    return {
        {"--max-size",
         {true, "200K",
          [](CliRequest& r, const std::string& n, const std::string& v) -> Status {
              auto size = sizeIn(n, v);
              if (!size) return fail(size.error());
              r.options.MaxSize = *size;
              r.maxSizeText = v;
              return {};
          }}},
        {"--min-size",
         {true, "20K",
          [](CliRequest& r, const std::string& n, const std::string& v) -> Status {
              auto size = sizeIn(n, v);
              if (!size) return fail(size.error());
              r.options.MinSize = *size;
              r.minSizeText = v;
              return {};
          }}},
        {"--fit",
         {true, "1920x1920",
          [](CliRequest& r, const std::string& n, const std::string& v) {
              return dimensionsIn(r, n, v, ResizeMode::Fit);
          }}},
        {"--exact",
         {true, "413x626",
          [](CliRequest& r, const std::string& n, const std::string& v) {
              return dimensionsIn(r, n, v, ResizeMode::Exact);
          }}},
        {"--allow-upscale",
         {false, "",
          [](CliRequest& r, auto&, auto&) -> Status {
              r.options.AllowUpscale = true;
              return {};
          }}},
        {"--dpi",
         {true, "300",
          [](CliRequest& r, const std::string& n, const std::string& v) -> Status {
              auto dpi = numberIn(n, v, kDpiRange);
              if (!dpi) return fail(dpi.error());
              r.options.Dpi = *dpi;
              return {};
          }}},
    };
}

// Built on the first call and shared from then on. merge() moves over only names that the first
// table lacks, so if both functions listed a switch, the entry from limitSwitches would win
// without a word.
const SwitchTable& switches() {
    static const SwitchTable table = [] {
        SwitchTable all = limitSwitches();
        all.merge(otherSwitches());
        return all;
    }();
    return table;
}

SwitchTable otherSwitches() {
    return {
        {"--help",
         {false, "",
          [](CliRequest& r, auto&, auto&) -> Status {
              r.help = true;
              return {};
          }}},
        {"--version",
         {false, "",
          [](CliRequest& r, auto&, auto&) -> Status {
              r.version = true;
              return {};
          }}},
        {"--format",
         {true, "webp",
          [](CliRequest& r, auto&, const std::string& v) -> Status {
              // Names are matched exactly, so "JPEG" and an empty value both end in the error that
              // lists the valid ones.
              static const std::map<std::string, CompressFormat> formats = {
                  {"keep", CompressFormat::Original},
                  {"jpeg", CompressFormat::Jpeg},
                  {"webp", CompressFormat::WebpLossy},
                  {"webp-lossless", CompressFormat::WebpLossless}};
              auto f = formats.find(v);
              if (f == formats.end()) return fail(strprintf(kBadFormat, v.c_str()));
              r.options.Format = f->second;
              return {};
          }}},
        {"--quality",
         {true, "80",
          [](CliRequest& r, const std::string& n, const std::string& v) -> Status {
              auto q = numberIn(n, v, kJpegQualityRange);
              if (!q) return fail(q.error());
              r.options.JpegQuality = *q;
              return {};
          }}},
        {"--jobs",
         {true, "4",
          [](CliRequest& r, const std::string& n, const std::string& v) -> Status {
              auto j = numberIn(n, v, kThreadsRange);
              if (!j) return fail(j.error());
              // Goes into the request and not into the options, so that an unset value stays
              // distinguishable from a chosen one.
              r.jobs = *j;
              return {};
          }}},
        {"--output",
         {true, "DIR",
          [](CliRequest& r, auto&, const std::string& v) -> Status {
              auto dir = outputFolder(v);
              if (!dir) return fail(dir.error());
              // Mode and folder are set together, and only after the folder has been resolved, so
              // Custom is never set here without a place to write to.
              r.options.OutputMode = OutputMode::Custom;
              r.options.OutputDir = std::move(*dir);
              return {};
          }}},
    };
}

// One argument that begins with "--": "--name=value", or "--name" whose value
// (if it takes one) is the next argument. `next` is advanced past what it used.
Status applySwitch(CliRequest& r, const std::vector<std::string>& args, size_t& next) {
    // `next` moves on before anything can fail; from here it points at a possible separate value.
    const std::string& arg = args[next++];
    const size_t eq = arg.find('=');
    // Only the first "=" separates, so "--output=a=b" names the folder "a=b". Without one, `eq` is
    // npos and substr takes the whole argument.
    const std::string name = arg.substr(0, eq);
    const auto found = switches().find(name);
    if (found == switches().end()) return fail(strprintf(kUnknownSwitch, name.c_str()));
    const Switch& s = found->second;
    if (!s.takesValue) {
        if (eq != std::string::npos) return fail(strprintf(kNoValueWanted, name.c_str(), arg.c_str()));
        return s.apply(r, name, {});
    }
    if (eq != std::string::npos) return s.apply(r, name, arg.substr(eq + 1));
    if (next >= args.size()) return fail(strprintf(kMissingValue, name.c_str(), name.c_str(), s.example));
    // The next argument is taken as the value whatever it looks like: "--output --help" writes to
    // a folder named "--help" and shows no help.
    return s.apply(r, name, args[next++]);
}

}  // namespace

Result<CliRequest> parseCommandLine(const std::vector<std::string>& args) {
    CliRequest r;
    bool switchesEnded = false;
    for (size_t i = 0; i < args.size();) {
        const std::string& arg = args[i];
        // Must come before the test for the "--" prefix, which this argument also passes;
        // applySwitch would report it as unknown. A second "--" is then an ordinary path.
        if (!switchesEnded && arg == "--") {
            switchesEnded = true;
            ++i;
        } else if (!switchesEnded && arg.starts_with("--")) {
            if (auto st = applySwitch(r, args, i); !st) return fail(st.error());
        } else {
            // A single leading dash is a name, as it always was ("-x.jpg").
            r.paths.push_back(arg);
            ++i;
        }
    }
    // Waits for the last argument because either limit may come first. With --min-size=300K and
    // --max-size=200K, 307200 is above 204800 and the message shows "300K" and "200K" as typed.
    // Equal limits pass, and a minimum may stand alone.
    if (r.options.MaxSize > 0 && r.options.MinSize > r.options.MaxSize)
        return fail(strprintf(kMinAboveMax, r.minSizeText.c_str(), r.maxSizeText.c_str()));
    if (r.paths.empty() && !r.help && !r.version) return fail(kNoPaths);
    return r;
}

// The ranges and the default quality are written out by hand here, while the switches check
// against the range constants; change both together.
std::string usageText() {
    return "用法: glimsor [选项] 路径...\n"
           "压缩给出的 JPEG、PNG、GIF 文件, 以及给出的目录下的全部这类文件; 不带参数时打开窗口。\n"
           "\n"
           "  --format=keep|jpeg|webp|webp-lossless\n"
           "                     保持原格式 (默认), 转为 JPEG (PNG、GIF 的第一帧, 透明处填白),\n"
           "                     或转为有损或无损 WebP (写在原图旁边)\n"
           "  --quality=N        JPEG 质量, 1 到 100 (默认 67)\n"
           "  --output=DIR       把结果写入 DIR, 保持所给目录的结构; 原图不变\n"
           "  --max-size=SIZE    结果不大于 SIZE (如 200K、2M; 不写单位即 KB, 1 KB 为 1024 字节):\n"
           "                     另存为原名加 _200KB 的新文件, 原图不变\n"
           "  --min-size=SIZE    结果不小于 SIZE, 与 --max-size 一同给出时文件名为 _20-200KB\n"
           "  --fit=WxH          缩小到 W x H 之内, 保持宽高比 (不放大, 除非 --allow-upscale)\n"
           "  --exact=WxH        恰为 W x H: 按比例缩放到铺满, 从中间裁去多余部分\n"
           "  --allow-upscale    与 --fit 一同给出时, 小图也放大到 W x H 之内\n"
           "  --dpi=N            写入像素密度 N dpi (JPEG、PNG), 1 到 2400\n"
           "                     改尺寸或写 dpi 的结果另存为原名加 _413x626、_300dpi 的新文件\n"
           "  --jobs=N           同时压缩的文件数, 1 到 16 (默认按处理器和内存)\n"
           "  --help             显示本说明\n"
           "  --version          显示版本\n"
           "  --                 之后的参数都是路径\n";
}

// Ends in its own line break, as the usage text does, so it can be printed as it is.
std::string versionText() { return std::string("glimsor ") + GLIMSOR_VERSION + "\n"; }

}  // namespace glimsor
