// The bridge without a window: calls as the page sends them, answers as the page
// reads them, and the page's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "desktop/bridge.hpp"
#include "desktop/bridge_script.hpp"
#include "desktop/gtk/colour_scheme.hpp"
#include "desktop/gtk/dialogs.hpp"
#include "desktop/gtk/page_scheme.hpp"
#include "desktop/page_assets.hpp"
#include "desktop/path_escape.hpp"
#include "desktop/settings_json.hpp"
#include "engine/trailer.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;
using nlohmann::json;

namespace {

// Dialogs answer what the test put here.
struct Bridge {
    App app{"lib"};
    // Empty by default, which stands for a cancelled dialog.
    std::vector<std::string> files;
    std::string folder;
    Bridge() {
        ShellContext c;
        // Both callbacks ignore the dialog's details and read the member at the moment of the
        // call, so a test may change files or folder between two calls. They capture this, so a
        // Bridge must stay where it was built: in a copy they would still answer from the old
        // object.
        c.openFiles = [this](const OpenFilesDialog&) -> Result<std::vector<std::string>> { return files; };
        c.chooseFolder = [this](const std::string&) -> Result<std::string> { return folder; };
        // The context is moved from here, so every callback has to be set before this point.
        app.Startup(std::move(c));
    }
    // The reply exactly as the page-side script receives it.
    json call(const std::string& message) { return json::parse(encodeAnswer(dispatchMessage(app, message))); }
};

TEST(BridgeCalls, SettingsArgumentsTolerateMissingAndExtraKeys) {
    // The saves below build on each other in this one App. The folder "/o" from the first save is
    // still expected in the loop, whose messages give no outputDir.
    Bridge b;
    // Extra keys and an extra argument are ignored; missing keys are zero and then clamped.
    EXPECT_EQ(b.call(R"({"method":"SaveSettings","args":[{"outputMode":"custom","outputDir":"/o","jpegQuality":80,
                 "colour":"blue","threads":2},"extra"]})"),
              json::parse(R"({"value":null})"));
    // The whole record is compared, so a key added to or dropped from the settings has to be
    // changed here as well. Missing keys don't all come back as zero: keepModifiedTime is true,
    // and resizeMode is the word "none".
    EXPECT_EQ(b.call(R"({"method":"GetSettings","args":[]})"), json::parse(R"({"value":{"outputMode":"custom",
                 "outputDir":"/o","format":0,"jpegQuality":80,"pngQualityMin":0,"pngQualityMax":0,"gifLossy":0,
                 "threads":2,"keepModifiedTime":true,"maxSizeKB":0,"minSizeKB":0,"includeCloudFiles":false,
                 "resizeMode":"none","resizeWidth":0,"resizeHeight":0,"allowUpscale":false,"dpi":0}})"));

    // No argument at all, or null keys, is an all-zero record (the modification time still kept).
    for (const char* msg : {R"({"method":"SaveSettings"})", R"({"method":"SaveSettings","args":[null]})",
                            R"({"method":"SaveSettings","args":[{"jpegQuality":null,"outputMode":null}]})"}) {
        SCOPED_TRACE(msg);
        EXPECT_EQ(b.call(msg), json::parse(R"({"value":null})"));
        json s = b.call(R"({"method":"GetSettings"})")["value"];
        // The missing or null mode falls back to "replace".
        EXPECT_EQ(s["outputMode"], "replace");
        // None of the three messages names a folder, yet the earlier one is kept instead of being
        // overwritten by an empty string.
        EXPECT_EQ(s["outputDir"], "/o");
        // Zero lies below the range for both quality and threads, so each is lifted to its minimum
        // of 1.
        EXPECT_EQ(s["jpegQuality"], 1);
        EXPECT_EQ(s["threads"], 1);
        EXPECT_EQ(s["keepModifiedTime"], true);
    }
    // An explicit false must win over the true that a missing keepModifiedTime gets.
    b.call(R"({"method":"SaveSettings","args":[{"keepModifiedTime":false,"includeCloudFiles":true}]})");
    EXPECT_EQ(b.call(R"({"method":"GetSettings"})")["value"]["keepModifiedTime"], false);
    EXPECT_EQ(b.call(R"({"method":"GetSettings"})")["value"]["includeCloudFiles"], true);

    // Numbers the page may send in odd shapes still land clamped.
    b.call(R"({"method":"SaveSettings","args":[{"jpegQuality":70.9,"threads":1e300,"gifLossy":-1e300,
              "pngQualityMin":18446744073709551615}]})");
    // The fraction of 70.9 is cut off, not rounded. 1e300 and -1e300 must be limited before they
    // become integers, as C++ leaves converting such a double to an int undefined.
    json s = b.call(R"({"method":"GetSettings"})")["value"];
    EXPECT_EQ(s["jpegQuality"], 70);
    EXPECT_EQ(s["threads"], 16);
    EXPECT_EQ(s["gifLossy"], 0);
    // The value sent is 2^64-1. It clamps to 100, the missing maximum is 0, and the two change
    // places to keep the minimum no larger than the maximum. Had the number wrapped to -1, both
    // would end up 0.
    EXPECT_EQ(s["pngQualityMin"], 0);  // swapped with the maximum of 100
    EXPECT_EQ(s["pngQualityMax"], 100);
}

// The window holds off the end of the session while a compression runs; the
// method table alone says which calls those are.
TEST(BridgeCalls, TheTableSaysWhichCallsCompress) {
    // Only the message text is needed, so no App is built. The name has to match in full
    // ("Compress" is not enough), the arguments play no part, and a message that is malformed or
    // not JSON answers false instead of throwing.
    const std::pair<const char*, bool> cases[] = {
        {R"({"method":"CompressFile","args":["/p/a.jpg",{}]})", true},
        {R"({"method":"CompressFile"})", true},
        {R"({"method":"GetSettings","args":[]})", false},
        {R"({"method":"RevertAll"})", false},
        {R"({"method":"Compress"})", false},
        {R"({"method":5})", false},
        {R"(["CompressFile"])", false},
        {"CompressFile", false},
    };
    for (const auto& [message, compresses] : cases) EXPECT_EQ(callsCompression(message), compresses) << message;
}

TEST(BridgeCalls, BadCallsRejectWithAText) {
    // One App takes all the bad calls, so the settings check at the end covers every rejected save
    // together. The "bogus" case also carries threads 1, a valid value that would replace the 4 if
    // a save were applied field by field before the mode was checked.
    Bridge b;
    // Wrong types are reported with the method's name in front, while an unknown mode or a
    // relative folder gives a text without it. Arguments are counted from 1: the "yes" at index 3
    // is reported as the 4th. Method names are case-sensitive, and Startup, though a member of
    // App, can't be called by the page.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"method":"SaveSettings","args":[{"threads":"4"}]})", "SaveSettings: 设置项 threads 应为整数"},
        {R"({"method":"SaveSettings","args":[[1,2]]})", "SaveSettings: 设置应为对象"},
        {R"({"method":"SaveSettings","args":[{"outputDir":5}]})", "SaveSettings: 设置项 outputDir 应为字符串"},
        {R"({"method":"SaveSettings","args":[{"keepModifiedTime":1}]})",
         "SaveSettings: 设置项 keepModifiedTime 应为布尔值"},
        {R"({"method":"SaveSettings","args":[{"outputMode":"bogus","threads":1}]})", "未知的输出方式: bogus"},
        {R"({"method":"CompressFile","args":["/a.jpg",{"outputMode":"custom","outputDir":"relout"}]})",
         "输出目录不是绝对路径: relout"},
        {R"({"method":"CompressFile","args":[42,{}]})", "CompressFile: 第 1 个参数应为字符串"},
        {R"({"method":"CompressFile","args":["a.jpg",{},"","yes"]})", "CompressFile: 第 4 个参数应为布尔值"},
        {R"({"method":"CancelQueued","args":[["a.jpg",1]]})", "CancelQueued: 第 1 个参数应为字符串数组"},
        {R"({"method":"IsDirectory","args":[{"path":"/"}]})", "IsDirectory: 第 1 个参数应为字符串"},
        {R"({"method":"Startup","args":[]})", "未知的方法: Startup"},
        {R"({"method":"getSettings"})", "未知的方法: getSettings"},
        {R"({"args":[]})", "调用格式错误: 缺少方法名"},
        {R"({"method":"GetSettings","args":{}})", "调用格式错误: 参数应为数组"},
        {R"(not json)", "调用格式错误"},
    };
    for (const auto& [msg, text] : cases) {
        SCOPED_TRACE(msg);
        const json reply = b.call(msg);
        // Apart from the output folder case, the complete reply is compared as well, so a failure
        // record attached to a plain programming error would make the test fail.
        EXPECT_EQ(reply["error"], text);
        // Only what the user can mend is explained.
        if (std::string(text).starts_with("输出目录"))
            EXPECT_EQ(reply["failure"]["Cause"], "输出目录设置有误");
        else
            EXPECT_EQ(reply, (json{{"error", text}}));
    }
    // A rejected save changes nothing.
    EXPECT_EQ(b.call(R"({"method":"GetSettings"})")["value"]["threads"], 4);
}

TEST(BridgeCalls, ResultsAndErrorsAsThePageSeesThem) {
    TempDir dir;
    writeFile(dir / "a.bmp", "BM");
    writeFile(dir / "x.jpg", "abc");
    Bridge b;
    // Gives the path as a JSON string with its quotes and escapes, ready to be spliced into the
    // raw message text. dump throws on bytes that are not UTF-8, so this suits plain names only.
    auto path = [&](const std::string& name) { return json(dir / name).dump(); };

    // A failure rejects with its text and the record that explains it.
    const json unsupported =
        b.call(R"({"method":"CompressFile","args":[)" + path("a.bmp") + R"(,{"outputMode":"replace"}]})");
    EXPECT_EQ(unsupported["error"], "不支持的文件格式: .bmp");
    EXPECT_EQ(unsupported["failure"]["Cause"], "不支持的文件格式");
    EXPECT_EQ(unsupported["failure"]["Advice"], "只能压缩 JPEG、PNG 和 GIF 图片");
    EXPECT_EQ(unsupported["failure"]["Detail"], "不支持的文件格式: .bmp");
    // The size of "BM": the record reports how large the file is even though its format is
    // refused.
    EXPECT_EQ(unsupported["failure"]["OriginalSize"], 2);
    // The system's own words get a cause too.
    const std::pair<std::string, const char*> failures[] = {
        {dir / "nonexist.jpg", "文件不存在"},
        {"nonexist.jpg", "文件不存在"},
        {dir / "x.jpg", "文件内容不是 JPEG 图片"},
    };
    // These calls pass the path alone, leaving the options to their defaults.
    for (const auto& [file, cause] : failures) {
        const json r = b.call(R"({"method":"CompressFile","args":[)" + json(file).dump() + "]}");
        EXPECT_EQ(r["failure"]["Cause"], cause) << r.dump();
        // The rejection text is the detailed message, while Cause holds the short explanation.
        EXPECT_EQ(r["error"], r["failure"]["Detail"]) << r.dump();
    }
    // Asked to skip marked files: a marked one is answered as left alone.
    TempDir other;  // away from the folder listed below
    // Three bytes plus the trailer make the 14 expected below. "abc" is no JPEG, as the x.jpg case
    // above shows, so a successful answer means that the mark is recognised before the content is
    // judged.
    writeFile(other / "m.jpg", "abc" + std::string(kTrailer.begin(), kTrailer.end()));
    EXPECT_EQ(b.call(R"({"method":"CompressFile","args":[)" + json(other / "m.jpg").dump() +
                     R"(,{"outputMode":"replace"},"",true]})"),
              (json{{"value",
                     {{"OriginalSize", 14},
                      {"CompressedSize", 14},
                      {"Ratio", 0.0},
                      {"OutputPath", other / "m.jpg"},
                      {"Undo", "none"},
                      {"Id", ""},
                      {"Marked", true},
                      {"Skipped", false},
                      {"Reason", ""},
                      {"Unchanged", false}}}}));
    // A missing path argument is the empty path, which names no place.
    EXPECT_EQ(b.call(R"({"method":"CompressFile","args":[]})")["error"], "不是绝对路径: ");

    // "abc" is three bytes long.
    EXPECT_EQ(b.call(R"({"method":"GetFileInfo","args":[)" + path("x.jpg") + "]}"), (json{{"value", {{"size", 3}}}}));
    // Only the presence and type of the error are checked here, not its wording.
    json missing = b.call(R"({"method":"GetFileInfo","args":[)" + path("nope.jpg") + "]}");
    ASSERT_TRUE(missing.contains("error"));
    EXPECT_TRUE(missing["error"].is_string());
    EXPECT_EQ(b.call(R"({"method":"IsDirectory","args":[)" + json(dir.path()).dump() + "]}"), (json{{"value", true}}));
    // Here the missing path is not an error: the empty path simply is no directory.
    EXPECT_EQ(b.call(R"({"method":"IsDirectory"})"), (json{{"value", false}}));
    EXPECT_EQ(b.call(R"({"method":"IsCompressed","args":[)" + path("x.jpg") + "]}"), (json{{"value", false}}));

    // Lists: a cancelled file dialog is an empty array, an empty folder scan is null.
    EXPECT_EQ(b.call(R"({"method":"SelectFiles"})"), (json{{"value", json::array()}}));
    b.files = {"/a.jpg", "/b.gif"};
    // nlohmann turns a braced list into an object only if every element is a pair that starts with
    // a string. The two bare paths therefore stay an array, while the outer list becomes an
    // object.
    EXPECT_EQ(b.call(R"({"method":"SelectFiles"})"), (json{{"value", {"/a.jpg", "/b.gif"}}}));
    // folder is still empty for this check and the next, so both must run before it is set. The
    // same cancelled dialog gives an empty string here but null when files are asked for.
    EXPECT_EQ(b.call(R"({"method":"SelectDirectory"})"), (json{{"value", ""}}));
    EXPECT_EQ(b.call(R"({"method":"SelectDirectoryFiles"})"), (json{{"value", nullptr}}));
    b.folder = dir.path();
    // a.bmp lies in the same folder but is left out. x.jpg is listed although its content is no
    // image, so the listing does not depend on valid image data.
    EXPECT_EQ(b.call(R"({"method":"SelectDirectoryFiles"})"),
              (json{{"value", {{"folder", dir.path()}, {"files", {dir / "x.jpg"}}}}}));
    EXPECT_EQ(b.call(R"({"method":"FolderImages","args":[)" + json(dir.path()).dump() + "]}"),
              (json{{"value", {{"folder", dir.path()}, {"files", {dir / "x.jpg"}}}}}));
    // A path to a file, even a supported one, is no folder and gives null.
    EXPECT_EQ(b.call(R"({"method":"FolderImages","args":[)" + json(dir / "x.jpg").dump() + "]}"),
              (json{{"value", nullptr}}));
}

TEST(BridgeCalls, RecordsUseTheirExactKeys) {
    // A successful record has no Cause, Advice or Detail key at all; they appear in the failed
    // record further down.
    CompressResult r;
    r.OriginalSize = 1000, r.CompressedSize = 250, r.Ratio = 75.0, r.OutputPath = "/p/a.jpg", r.Undo = "available";
    r.Id = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(toJson(r), json::parse(R"({"OriginalSize":1000,"CompressedSize":250,"Ratio":75.0,"OutputPath":"/p/a.jpg",
                                         "Undo":"available","Id":"0123456789abcdef0123456789abcdef","Marked":false,
                                         "Skipped":false,"Reason":"","Unchanged":false})"));
    // nlohmann treats 75 and 75.0 as equal, so the comparison above can't tell whether Ratio is
    // written as a floating-point number.
    EXPECT_TRUE(toJson(r)["Ratio"].is_number_float());
    CompressResult failed;
    failed.OriginalSize = 5, failed.OutputPath = "/p/a.jpg", failed.Undo = "none";
    failed.Cause = "文件是空的", failed.Advice = "重新获取", failed.Detail = "JPEG 压缩失败";
    EXPECT_EQ(toJson(failed), json::parse(R"({"OriginalSize":5,"CompressedSize":0,"Ratio":0,"OutputPath":"/p/a.jpg",
        "Undo":"none","Id":"","Marked":false,"Skipped":false,"Reason":"","Unchanged":false,
        "Cause":"文件是空的","Advice":"重新获取","Detail":"JPEG 压缩失败"})"));
    // This key is lower case, unlike those of the compression record.
    EXPECT_EQ(toJson(FileInfo{7}), json::parse(R"({"size":7})"));
}

// ---- names that are not UTF-8 ---------------------------------------------------

TEST(BridgePaths, EveryByteStringSurvivesTheTripToThePageAndBack) {
    // [bytes, as the page gets them]
    const std::pair<std::string, std::string> cases[] = {
        {"/p/a b.jpg", "/p/a b.jpg"},
        {"/照片/图.png", "/照片/图.png"},
        {"/p/\xff.jpg", "/p/\uf7ff.jpg"},
        {"/p/\xd5\xd5\xc6\xac.jpg", "/p/\uf7d5\uf7d5\u01ac.jpg"},  // GBK 照片: only what is not UTF-8
        {"/p/\xe5\x9b", "/p/\uf7e5\uf79b"},                        // cut short
        {"/p/\xc0\xaf", "/p/\uf7c0\uf7af"},                        // overlong "/"
        {"/p/\xed\xa0\x80", "/p/\uf7ed\uf7a0\uf780"},              // a surrogate
        {"/p/\xef\x9e\x80", "/p/\uf7ef\uf79e\uf780"},              // U+F780 itself
        {"/p/\xef\x9f\xbf.gif", "/p/\uf7ef\uf79f\uf7bf.gif"},      // U+F7FF itself
        {"/p/\xef\x9d\xbf", "/p/\uf77f"},                          // U+F77F is no escape
    };
    // A byte that is not part of valid UTF-8 is shown as U+F700 plus its value: 0xff becomes
    // U+F7FF. Real characters from U+F780 to U+F7FF must be escaped too, byte by byte, or the way
    // back would turn them into single bytes. Bytes below 0x80 are always valid, so U+F77F can
    // pass unchanged.
    for (const auto& [bytes, shown] : cases) {
        // The trace prints the shown form because dump would throw on the raw bytes.
        SCOPED_TRACE(json(shown).dump());
        const std::string text = escapeForPage(bytes);
        EXPECT_EQ(json(text).dump(-1, ' ', true), json::parse("\"" + shown + "\"").dump(-1, ' ', true));
        // The way back has to restore the exact bytes, or the page's path would name another file
        // or none.
        EXPECT_EQ(unescapeFromPage(text), bytes);
    }
}

TEST(BridgePaths, PathsGoOutEscapedAndComeBackAsTheirBytes) {
    TempDir dir;
    // The test needs a file system that takes names as plain bytes, as Linux ones usually do.
    const std::string gbk = dir / "\xd5\xd5\xc6\xac";  // a folder named 照片 in GBK
    ::mkdir(gbk.c_str(), 0755);
    writeFile(gbk + "/\xff.jpg", "abcd");
    Bridge b;
    // The dialogs hand over raw bytes; escaping is left to the bridge on the way out.
    b.files = {gbk + "/\xff.jpg"};
    b.folder = gbk;

    const json chosen = b.call(R"({"method":"SelectFiles"})")["value"];
    EXPECT_EQ(chosen, json({escapeForPage(gbk + "/\xff.jpg")}));
    EXPECT_EQ(b.call(R"({"method":"SelectDirectoryFiles"})")["value"]["files"], chosen);
    // From here on, folder is the escaped form the page holds and gbk the raw bytes on disk.
    const std::string folder = b.call(R"({"method":"SelectDirectory"})")["value"];
    // Sent back as the page got them, they name the same files.
    EXPECT_EQ(b.call(R"({"method":"IsDirectory","args":[)" + json(folder).dump() + "]}"), (json{{"value", true}}));
    EXPECT_EQ(b.call(R"({"method":"GetFileInfo","args":[)" + chosen[0].dump() + "]}"),
              (json{{"value", {{"size", 4}}}}));
    b.call(R"({"method":"SaveSettings","args":[{"outputMode":"custom","outputDir":)" + json(folder).dump() + "}]}");
    // The App stores the real bytes. The escaped form exists only on the page's side and is made
    // anew when the settings are read back.
    EXPECT_EQ(b.app.GetSettings().outputDir, gbk);
    EXPECT_EQ(b.call(R"({"method":"GetSettings"})")["value"]["outputDir"], folder);
    // Errors naming such a path keep it readable for the page as well.
    json missing = b.call(R"({"method":"GetFileInfo","args":[)" + json(folder + "/x.jpg").dump() + "]}");
    // Searched for instead of compared, since the message may have other words around the path.
    EXPECT_NE(missing["error"].get<std::string>().find(folder), std::string::npos) << missing.dump();
    // Events too.
    EXPECT_EQ(eventScript("drop-files", json::array({json::array({gbk})})),
              "window.AppEvents && window.AppEvents.dispatch_(\"drop-files\", [[" + json(folder).dump() + "]]);");
}

TEST(BridgeEvents, EventScriptCarriesTheArgumentsAsJson) {
    // The outer array is the argument list and the inner one its single argument, a list of paths,
    // hence the double brackets. The guard in front makes the script do nothing on a page that has
    // not defined AppEvents.
    EXPECT_EQ(eventScript("drop-files", json::array({json::array({"/a b/\"q\".jpg"})})),
              R"(window.AppEvents && window.AppEvents.dispatch_("drop-files", [["/a b/\"q\".jpg"]]);)");
}

// ---- the page's files ------------------------------------------------------------

TEST(BridgeAssets, ServesThePageFolderAndAnswers404Otherwise) {
    const std::map<std::string, std::string> stored = {{"index.html", "<!DOCTYPE html>页"},
                                                       {"style.css", "body{}"},
                                                       {"main.js", "1"},
                                                       {"logo.png", "\x89PNG"},
                                                       {"sub/index.html", "sub"}};
    // Names arrive without a leading slash, and nullopt is what leads to a 404. The lambda refers
    // to stored, which must outlive it.
    AssetLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
        auto it = stored.find(name);
        if (it == stored.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        const char* path;
        int status;
        const char* type;
        std::string body;
    };
    // A path ending in a slash gets index.html added, so "/sub/" finds sub/index.html while "/sub"
    // is looked up as it stands and misses. The query is dropped before the lookup, and ".." can't
    // climb above the root: "/../style.css" ends up as style.css.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<!DOCTYPE html>页"},
        {"/index.html", 200, "text/html; charset=utf-8", "<!DOCTYPE html>页"},
        {"/?v=2", 200, "text/html; charset=utf-8", "<!DOCTYPE html>页"},
        {"/style.css", 200, "text/css; charset=utf-8", "body{}"},
        {"/main.js", 200, "text/javascript; charset=utf-8", "1"},
        {"/logo.png", 200, "image/png", "\x89PNG"},
        {"/sub/", 200, "text/html; charset=utf-8", "sub"},
        {"/../style.css", 200, "text/css; charset=utf-8", "body{}"},
        {"/missing.js", 404, "text/plain; charset=utf-8", "404 Not Found"},
        {"/sub", 404, "text/plain; charset=utf-8", "404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        AssetResponse r = serveAsset(lookup, c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.contentType, c.type);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(BridgeAssets, AFolderStandsInForTheStoredPage) {
    TempDir dir;
    ::mkdir((dir / "css").c_str(), 0755);
    writeFile(dir / "index.html", "<p>hi</p>");
    writeFile(dir / "css/a.css", "p{}");
    // The folder is wrapped in the same lookup type as the stored page, so serveAsset treats both
    // alike.
    AssetLookup page = folderPage(dir.path());
    EXPECT_EQ(serveAsset(page, "/").body, "<p>hi</p>");
    EXPECT_EQ(serveAsset(page, "/css/a.css").body, "p{}");
    EXPECT_EQ(serveAsset(page, "/css").status, 404);  // a folder is not a file
    EXPECT_EQ(serveAsset(page, "/nothing").status, 404);
}

TEST(BridgeAssets, TheWindowPaintsThePageBackgroundBeforeThePage) {
    // The window's colour before the first paint must be the page's own.
    const auto css = embeddedPage()("style.css");
    // Has to be an ASSERT, because css is dereferenced right after it.
    ASSERT_TRUE(css);
    // The search is for exact text, so the spacing in the stylesheet's "--bg: value;" matters too.
    EXPECT_NE(css->find("--bg: " + std::string(kPageBackground) + ";"), std::string::npos) << kPageBackground;
    const size_t dark = css->find("@media (prefers-color-scheme: dark)");
    ASSERT_NE(dark, std::string::npos);
    // Starts at the dark block, so a match in the light rules before it can't satisfy the check.
    EXPECT_NE(css->find("--bg: " + std::string(kPageBackgroundDark) + ";", dark), std::string::npos)
        << kPageBackgroundDark;
}

// ---- window helpers that need no window ---------------------------------------------

TEST(WindowRules, DarkWhereTheDesktopAsksForIt) {
    // The rows fix who wins when hints disagree: GTK_THEME beats both the theme name and the
    // portal, and the portal beats GSettings. A light-looking theme name does not stop the portal
    // from asking for dark. C++ wants the designated fields in the order ColourSchemeHints
    // declares them.
    const struct {
        const char* what;
        ColourSchemeHints hints;
        bool dark;
    } cases[] = {
        {"nothing said", {}, false},
        {"GTK prefer-dark", {.preferDark = true}, true},
        {"GTK_THEME with the dark variant", {.gtkThemeEnv = "Adwaita:dark"}, true},
        {"GTK_THEME naming a dark theme", {.gtkThemeEnv = "Yaru-Dark"}, true},
        {"GTK_THEME light wins over the portal", {.gtkThemeEnv = "Adwaita", .portal = 1u}, false},
        {"GTK_THEME light variant", {.gtkThemeEnv = "Adwaita:light", .themeName = "Adwaita-dark"}, false},
        {"a dark theme by name", {.themeName = "Adwaita-dark"}, true},
        {"portal: dark", {.themeName = "Adwaita", .portal = 1u}, true},
        {"portal: light wins over GSettings", {.portal = 2u, .gsettings = "prefer-dark"}, false},
        {"portal: no preference", {.portal = 0u}, false},
        {"GSettings without a portal", {.gsettings = "prefer-dark"}, true},
        {"GSettings default", {.gsettings = "default"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(prefersDark(c.hints), c.dark) << c.what;
}

TEST(WindowRules, FilterPatternsMatchAnyLetterCase) {
    // Each letter becomes a bracket pair because a glob pattern compares case exactly; ".JPG"
    // would otherwise be hidden.
    EXPECT_EQ(caselessPatterns("*.jpg;*.jpeg;*.png;*.gif"),
              (std::vector<std::string>{"*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]", "*.[pP][nN][gG]", "*.[gG][iI][fF]"}));
    // Spaces around a pattern and empty pieces between semicolons are dropped, and a digit has no
    // case, so it stays bare.
    EXPECT_EQ(caselessPatterns(" *.a1 ;;"), (std::vector<std::string>{"*.[aA]1"}));
}

TEST(WindowRules, OnlyTheAppOriginCountsAsOurs) {
    // Scheme and host are compared without regard to case, and whatever follows the host is
    // ignored. A port or a user name makes the address foreign even when the host is localhost.
    const std::pair<const char*, bool> cases[] = {
        {"app://localhost/", true},
        {"app://localhost/index.html?x#y", true},
        {"APP://LOCALHOST/style.css", true},
        {"app://localhost:8080/", false},
        {"app://user@localhost/", false},
        {"app://evil/", false},
        {"http://localhost/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [uri, ours] : cases) EXPECT_EQ(isAppUri(uri), ours) << uri;
    // A null pointer must be answered, not read as a string.
    EXPECT_FALSE(isAppUri(nullptr));
}

}  // namespace
