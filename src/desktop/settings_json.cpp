/*
 * Converts App's records to JSON for the page and the page's settings back into a Settings record.
 * Reading goes through three small helpers that share one rule: a missing or null key leaves the
 * field as it was, and a value of the wrong kind gives an error naming the key. Ranges are only
 * reported here, by settingLimitsJson; settingsFromJson does not apply them.
 */
#include "desktop/settings_json.hpp"

#include <cmath>
#include <limits>

#include "common/strformat.hpp"
#include "engine/options.hpp"

namespace glimsor {

namespace {

using nlohmann::json;

// `out` is written only on success, so the default that Settings was built with survives a missing
// or null key.
Status readString(const json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) return fail(strprintf("设置项 %s 应为字符串", key));
    out = it->get<std::string>();
    return {};
}

// Any JSON number is taken; fractions are cut off and huge values pinned to the
// int range, since the numbers are clamped afterwards anyway.
Status readInt(const json& obj, const char* key, int& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_number()) return fail(strprintf("设置项 %s 应为整数", key));
    constexpr int lo = std::numeric_limits<int>::min();
    constexpr int hi = std::numeric_limits<int>::max();
    // This must be asked first: the library counts unsigned numbers as integers too, and one above
    // the int64_t range would turn negative in the branch below. Here 3000000000 becomes
    // 2147483647.
    if (it->is_number_unsigned()) {
        const auto v = it->get<uint64_t>();
        out = v > static_cast<uint64_t>(hi) ? hi : static_cast<int>(v);
    } else if (it->is_number_integer()) {
        const auto v = it->get<int64_t>();
        // Compared as 64-bit values before the cast, so -3000000000 becomes -2147483648 instead of
        // wrapping round.
        out = v < lo ? lo : v > hi ? hi : static_cast<int>(v);
    } else {
        // Cut towards zero: 82.9 gives 82 and -0.5 gives 0.
        const double v = std::trunc(it->get<double>());
        // NaN fails both comparisons and would reach the cast, which is undefined for it, so it is
        // caught first. Infinities are pinned like other huge values.
        out = std::isnan(v) ? 0 : v < lo ? lo : v > hi ? hi : static_cast<int>(v);
    }
    return {};
}

// Only true and false are taken; 0, 1 and "true" are errors.
Status readBool(const json& obj, const char* key, bool& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_boolean()) return fail(strprintf("设置项 %s 应为布尔值", key));
    out = it->get<bool>();
    return {};
}

}  // namespace

// The keys must stay the same as those in settingsFromJson: a key changed only here would be
// ignored on the way back and its field would silently get the default.
json toJson(const Settings& s) {
    return json{{"outputMode", s.outputMode},
                {"outputDir", s.outputDir},
                {"format", s.format},
                {"jpegQuality", s.jpegQuality},
                {"pngQualityMin", s.pngQualityMin},
                {"pngQualityMax", s.pngQualityMax},
                {"gifLossy", s.gifLossy},
                {"threads", s.threads},
                {"keepModifiedTime", s.keepModifiedTime},
                {"maxSizeKB", s.maxSizeKB},
                {"minSizeKB", s.minSizeKB},
                {"includeCloudFiles", s.includeCloudFiles},
                {"resizeMode", s.resizeMode},
                {"resizeWidth", s.resizeWidth},
                {"resizeHeight", s.resizeHeight},
                {"allowUpscale", s.allowUpscale},
                {"dpi", s.dpi}};
}

// The first ten keys are present in every result, even when empty or zero. The ones added after
// them appear only when they carry something, so a reader has to allow for their absence.
json toJson(const CompressResult& r) {
    json j{{"OriginalSize", r.OriginalSize},
           {"CompressedSize", r.CompressedSize},
           {"Ratio", r.Ratio},
           {"OutputPath", r.OutputPath},
           {"Undo", r.Undo},
           {"Id", r.Id},
           {"Marked", r.Marked},
           {"Skipped", r.Skipped},
           {"Reason", r.Reason},
           {"Unchanged", r.Unchanged}};
    if (!r.UndoReason.empty()) j["UndoReason"] = r.UndoReason;
    // Cause decides for all three: Advice and Detail are left out when it is empty, even if they
    // hold text.
    if (!r.Cause.empty()) {
        j["Cause"] = r.Cause;
        j["Advice"] = r.Advice;
        j["Detail"] = r.Detail;
    }
    // Zero stands for no quality to report, and the key is then left out.
    if (r.Quality > 0) j["Quality"] = r.Quality;
    if (!r.Note.empty()) j["Note"] = r.Note;
    // Sent as a pair or not at all; one side alone is of no use to the page.
    if (r.Width > 0 && r.Height > 0) {
        j["Width"] = r.Width;
        j["Height"] = r.Height;
    }
    if (!r.Note.empty()) j["Note"] = r.Note;
    return j;
}

json toJson(const FileInfo& f) { return json{{"size", f.size}}; }

json toJson(const FolderFiles& f) { return json{{"folder", f.folder}, {"files", f.files}}; }

// The keys are those of the settings record, so a limit can be looked up by the setting's own
// name. Both PNG quality bounds share one range, as do the two size limits and the two resize
// sides; nothing here says that a minimum must not exceed its maximum.
json settingLimitsJson() {
    const auto range = [](NumberRange r) { return json{{"min", r.min}, {"max", r.max}}; };
    return json{{"jpegQuality", range(kJpegQualityRange)},   {"pngQualityMin", range(kPngQualityRange)},
                {"pngQualityMax", range(kPngQualityRange)},  {"gifLossy", range(kGifLossyRange)},
                {"threads", range(kThreadsRange)},           {"maxSizeKB", range(kSizeLimitKBRange)},
                {"minSizeKB", range(kSizeLimitKBRange)},     {"resizeWidth", range(kResizePixelsRange)},
                {"resizeHeight", range(kResizePixelsRange)}, {"dpi", range(kDpiRange)}};
}

Result<Settings> settingsFromJson(const json& j) {
    Settings s;
    // No record at all is treated like an empty one: every field keeps its default.
    if (j.is_null()) return s;
    if (!j.is_object()) return fail("设置应为对象");
    // A braced list is evaluated from left to right and completely before the loop starts. Every
    // setting is therefore read even after a failure, and the error returned is the first in this
    // order; the partly filled record is then dropped.
    for (auto st : {readString(j, "outputMode", s.outputMode), readString(j, "outputDir", s.outputDir),
                    readInt(j, "format", s.format), readInt(j, "jpegQuality", s.jpegQuality),
                    readInt(j, "pngQualityMin", s.pngQualityMin), readInt(j, "pngQualityMax", s.pngQualityMax),
                    readInt(j, "gifLossy", s.gifLossy), readInt(j, "threads", s.threads),
                    readBool(j, "keepModifiedTime", s.keepModifiedTime), readInt(j, "maxSizeKB", s.maxSizeKB),
                    readInt(j, "minSizeKB", s.minSizeKB), readBool(j, "includeCloudFiles", s.includeCloudFiles),
                    readString(j, "resizeMode", s.resizeMode), readInt(j, "resizeWidth", s.resizeWidth),
                    readInt(j, "resizeHeight", s.resizeHeight), readBool(j, "allowUpscale", s.allowUpscale),
                    readInt(j, "dpi", s.dpi)}) {
        if (!st) return fail(st.error());
    }
    return s;
}

}  // namespace glimsor
