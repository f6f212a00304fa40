#include "desktop/bridge.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/strformat.hpp"
#include "desktop/path_escape.hpp"
#include "desktop/settings_json.hpp"

namespace glimsor {

namespace {

using nlohmann::json;

CallAnswer answer(json value) { return CallAnswer{true, std::move(value), {}}; }
CallAnswer rejected(std::string text) { return CallAnswer{false, nullptr, std::move(text)}; }

template <class T, class Encode>
CallAnswer fromResult(const Result<T>& r, Encode encode) {
    if (!r) return rejected(r.error().text);
    return answer(encode(*r));
}

// A folder's images: {"folder": ..., "files": [...]}, or null when there are none.
json folderOrNull(const std::optional<FolderFiles>& found) {
    if (!found) return nullptr;
    return toJson(*found);
}

template <class T>
json asJson(const T& v) {
    return json(v);
}
template <class T>
json recordJson(const T& v) {
    return toJson(v);
}

constexpr BridgeMethod kMethods[] = {
    {"GetSettings", [](App& app, const CallArgs&) { return answer(toJson(app.GetSettings())); }},
    {"SaveSettings",
     [](App& app, const CallArgs& args) {
         auto s = args.settings(0);
         if (!s) return rejected(s.error().text);
         app.SaveSettings(*s);
         return answer(nullptr);
     }},
    {"CompressFile",
     [](App& app, const CallArgs& args) {
         auto path = args.string(0);
         if (!path) return rejected(path.error().text);
         auto s = args.settings(1);
         if (!s) return rejected(s.error().text);
         auto folder = args.string(2);
         if (!folder) return rejected(folder.error().text);
         auto skipMarked = args.boolean(3);
         if (!skipMarked) return rejected(skipMarked.error().text);
         return fromResult(app.CompressFile(*path, *s, *folder, *skipMarked), recordJson<CompressResult>);
     }},
    {"SelectFiles",
     [](App& app, const CallArgs&) { return fromResult(app.SelectFiles(), asJson<std::vector<std::string>>); }},
    {"SelectDirectory",
     [](App& app, const CallArgs&) { return fromResult(app.SelectDirectory(), asJson<std::string>); }},
    {"SelectDirectoryFiles",
     [](App& app, const CallArgs&) { return fromResult(app.SelectDirectoryFiles(), folderOrNull); }},
    {"FolderImages",
     [](App& app, const CallArgs& args) {
         auto path = args.string(0);
         if (!path) return rejected(path.error().text);
         return answer(folderOrNull(app.FolderImages(*path)));
     }},
    {"GetFileInfo",
     [](App& app, const CallArgs& args) {
         auto path = args.string(0);
         if (!path) return rejected(path.error().text);
         return fromResult(app.GetFileInfo(*path), recordJson<FileInfo>);
     }},
    {"IsDirectory",
     [](App& app, const CallArgs& args) {
         auto path = args.string(0);
         if (!path) return rejected(path.error().text);
         return answer(app.IsDirectory(*path));
     }},
    {"IsCompressed",
     [](App& app, const CallArgs& args) {
         auto path = args.string(0);
         if (!path) return rejected(path.error().text);
         return answer(app.IsCompressed(*path));
     }},
    {"RevertFile",
     [](App& app, const CallArgs& args) {
         auto path = args.string(0);
         if (!path) return rejected(path.error().text);
         if (auto r = app.RevertFile(*path); !r) return rejected(r.error().text);
         return answer(nullptr);
     }},
    {"RevertAll", [](App& app, const CallArgs&) { return fromResult(app.RevertAll(), asJson<int>); }},
    {"ForgetRows",
     [](App& app, const CallArgs& args) {
         auto ids = args.strings(0);
         if (!ids) return rejected(ids.error().text);
         app.ForgetRows(*ids);
         return answer(nullptr);
     }},
    {"CloseWindow",
     [](App& app, const CallArgs&) {
         if (auto r = app.CloseWindow(); !r) return rejected(r.error().text);
         return answer(nullptr);
     }},
};

}  // namespace

const json& CallArgs::at(size_t i) const {
    static const json null;
    return i < list_.size() ? list_[i] : null;
}

Result<std::string> CallArgs::string(size_t i) const {
    const json& v = at(i);
    if (v.is_null()) return std::string();
    if (!v.is_string())
        return fail(strprintf("%.*s: 第 %d 个参数应为字符串", int(method_.size()), method_.data(), int(i + 1)));
    return v.get<std::string>();
}

Result<bool> CallArgs::boolean(size_t i) const {
    const json& v = at(i);
    if (v.is_null()) return false;
    if (!v.is_boolean())
        return fail(strprintf("%.*s: 第 %d 个参数应为布尔值", int(method_.size()), method_.data(), int(i + 1)));
    return v.get<bool>();
}

Result<std::vector<std::string>> CallArgs::strings(size_t i) const {
    const json& v = at(i);
    if (v.is_null()) return std::vector<std::string>();
    const bool allStrings =
        v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
    if (!allStrings)
        return fail(strprintf("%.*s: 第 %d 个参数应为字符串数组", int(method_.size()), method_.data(), int(i + 1)));
    return v.get<std::vector<std::string>>();
}

Result<Settings> CallArgs::settings(size_t i) const {
    auto s = settingsFromJson(at(i));
    if (!s) return fail(strprintf("%.*s: %s", int(method_.size()), method_.data(), s.error().text.c_str()));
    return s;
}

std::span<const BridgeMethod> bridgeMethods() { return kMethods; }

CallAnswer dispatchCall(App& app, const json& call) {
    if (!call.is_object()) return rejected("调用格式错误");
    auto m = call.find("method");
    if (m == call.end() || !m->is_string()) return rejected("调用格式错误: 缺少方法名");
    const std::string& name = m->get_ref<const std::string&>();
    json args = json::array();
    if (auto a = call.find("args"); a != call.end() && !a->is_null()) {
        if (!a->is_array()) return rejected("调用格式错误: 参数应为数组");
        args = unescapeStringsFromPage(*a);
    }
    const auto* method =
        std::find_if(std::begin(kMethods), std::end(kMethods), [&](const BridgeMethod& b) { return b.name == name; });
    if (method == std::end(kMethods)) return rejected(strprintf("未知的方法: %s", name.c_str()));
    return method->serve(app, CallArgs(method->name, std::move(args)));
}

CallAnswer dispatchMessage(App& app, std::string_view text) {
    json call = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (call.is_discarded()) return rejected("调用格式错误");
    return dispatchCall(app, call);
}

std::string encodeAnswer(const CallAnswer& a) {
    // Paths and texts naming them may hold bytes that are not UTF-8; they are
    // escaped so that the page can hand them back unchanged.
    json reply = a.ok ? json{{"value", escapeStringsForPage(a.value)}} : json{{"error", escapeForPage(a.error)}};
    return reply.dump();
}

}  // namespace glimsor
