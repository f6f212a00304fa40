/*
 * Turns the page's messages into calls on App and App's results into JSON replies. A message is
 * parsed, its method looked up in one constant table and its arguments unescaped; the row's
 * handler then checks each argument, calls App and builds a CallAnswer, which encodeAnswer writes
 * as the reply. A row answers either by its return value or through a callback that may come later
 * from another thread. The dispatch functions hide that difference by blocking until the answer is
 * there. The functions here keep no state that changes between calls, so what concurrent calls
 * share is the App.
 */
#include "desktop/bridge.hpp"

#include <algorithm>
#include <future>
#include <memory>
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

// `encode` runs only on success; a failure passes on the error's text alone, without a record.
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

// This and recordJson give the conversions a name with one definite type, so that they can be
// passed as `encode`; toJson is used for several record types, and its bare name would not say
// which.
template <class T>
json asJson(const T& v) {
    return json(v);
}
template <class T>
json recordJson(const T& v) {
    return toJson(v);
}

// Reads the arguments by position and stops at the first bad one. Trailing ones may be left out: a
// missing folder reads as empty, a file taken on its own, and a missing fourth argument as false.
Result<CompressRequest> compressRequest(const CallArgs& args) {
    auto path = args.string(0);
    if (!path) return fail(path.error());
    auto s = args.settings(1);
    if (!s) return fail(s.error());
    auto folder = args.string(2);
    if (!folder) return fail(folder.error());
    auto skipMarked = args.boolean(3);
    if (!skipMarked) return fail(skipMarked.error());
    return CompressRequest{std::move(*path), std::move(*s), std::move(*folder), *skipMarked};
}

// Columns are name, `serve`, `start` and whether the call compresses. A row needs one of the two
// handlers: servedHere tries `serve` first and calls `start` without checking it. In the `start`
// rows the parameter `answer` hides the helper of that name, so successes there are spelled out as
// CallAnswer{true, ...}.
constexpr BridgeMethod kMethods[] = {
    {"GetSettings", [](App& app, const CallArgs&) { return answer(toJson(app.GetSettings())); }},
    {"SaveSettings",
     [](App& app, const CallArgs& args) {
         auto s = args.settings(0);
         if (!s) return rejected(s.error().text);
         if (auto r = app.SaveSettings(*s); !r) return rejected(r.error().text);
         return answer(nullptr);
     }},
    {"CompressFile", nullptr,
     [](App& app, const CallArgs& args, AnswerLater answer) {
         auto request = compressRequest(args);
         if (!request) return answer(rejected(request.error().text));
         // A copy, because the request itself is moved into the queue while ExplainFailure needs
         // it again when the compression has failed.
         CompressRequest asked = *request;
         // The callback may run before QueueCompress returns, or later on the thread that did the
         // work. It holds `app` by reference, so the App must outlive every answer still due.
         app.QueueCompress(std::move(*request),
                           [&app, asked = std::move(asked), answer = std::move(answer)](Result<CompressResult> r) {
                               if (r) return answer(CallAnswer{true, toJson(*r), {}});
                               auto why = app.ExplainFailure(asked, r.error());
                               if (!why) return answer(rejected(r.error().text));
                               // Carries both the record and its Detail text, so encodeAnswer
                               // writes "failure" beside "error". A call turned away before it
                               // began has no record and is rejected with plain text above.
                               answer(CallAnswer{false, toJson(*why), why->Detail});
                           });
     },
     true},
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
    {"CancelQueued", nullptr,
     [](App& app, const CallArgs& args, AnswerLater answer) {
         auto paths = args.strings(0);
         if (!paths) return answer(rejected(paths.error().text));
         // Though in the `start` form, this row answers before it returns, as soon as CancelQueued
         // is done.
         app.CancelQueued(*paths);
         answer(CallAnswer{true, nullptr, {}});
     }},
    {"StopFile",
     [](App& app, const CallArgs& args) {
         auto path = args.string(0);
         if (!path) return rejected(path.error().text);
         app.StopFile(*path);
         return answer(nullptr);
     }},
    {"ShowInFolder",
     [](App& app, const CallArgs& args) {
         auto id = args.string(0);
         if (!id) return rejected(id.error().text);
         if (auto r = app.ShowInFolder(*id); !r) return rejected(r.error().text);
         return answer(nullptr);
     }},
    {"HideTooltip",
     [](App& app, const CallArgs&) {
         app.HideTooltip();
         return answer(nullptr);
     }},
    {"ForgetRows",
     [](App& app, const CallArgs& args) {
         auto ids = args.strings(0);
         if (!ids) return rejected(ids.error().text);
         app.ForgetRows(*ids);
         return answer(nullptr);
     }},
    {"UndoPossible", [](App& app, const CallArgs&) { return answer(app.UndoPossible()); }},
    {"UndoCount", [](App& app, const CallArgs&) { return answer(app.UndoCount()); }},
    {"LeftOriginals", [](App& app, const CallArgs&) { return answer(app.LeftOriginals()); }},
    {"RestoreLeftOriginals",
     [](App& app, const CallArgs&) { return fromResult(app.RestoreLeftOriginals(), asJson<int>); }},
    {"DiscardLeftOriginals",
     [](App& app, const CallArgs&) {
         app.DiscardLeftOriginals();
         return answer(nullptr);
     }},
    {"CloseWindow",
     [](App& app, const CallArgs&) {
         if (auto r = app.CloseWindow(); !r) return rejected(r.error().text);
         return answer(nullptr);
     }},
};

}  // namespace

// A missing argument and an explicit null look the same to the readers below, which choose the
// default. The shared null lets this return a reference even past the end of the list.
const json& CallArgs::at(size_t i) const {
    static const json null;
    return i < list_.size() ? list_[i] : null;
}

// Missing or null gives an empty string, not an error; a method that needs a path leaves it to App
// to refuse the empty one. Messages count from one, so index 0 is reported as argument 1.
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
    // The array test comes first because all_of would also walk the values of an object. An empty
    // array passes and gives an empty list; a single element that is not a string refuses the
    // whole argument.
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

namespace {

const BridgeMethod* methodNamed(std::string_view name) {
    const auto* method =
        std::find_if(std::begin(kMethods), std::end(kMethods), [&](const BridgeMethod& b) { return b.name == name; });
    return method == std::end(kMethods) ? nullptr : method;
}

}  // namespace

// Looks at the method name only, so true does not mean that the call will be accepted:
// {"method":"CompressFile","args":5} gives true here and is refused by readCall. Text that does
// not parse gives a discarded value, which is no object, hence false.
bool callsCompression(std::string_view text) {
    const json call = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!call.is_object()) return false;
    auto m = call.find("method");
    if (m == call.end() || !m->is_string()) return false;
    const BridgeMethod* method = methodNamed(m->get_ref<const std::string&>());
    return method && method->compresses;
}

Result<PageCall> readCall(const json& call) {
    if (!call.is_object()) return fail("调用格式错误");
    auto m = call.find("method");
    if (m == call.end() || !m->is_string()) return fail("调用格式错误: 缺少方法名");
    const std::string& name = m->get_ref<const std::string&>();
    // Absent or null "args" counts as an empty list, so methods without parameters can be called
    // by name alone.
    json args = json::array();
    if (auto a = call.find("args"); a != call.end() && !a->is_null()) {
        if (!a->is_array()) return fail("调用格式错误: 参数应为数组");
        // Undoes the escaping encodeAnswer applies, so a path that is not UTF-8 reaches App with
        // its original bytes.
        args = unescapeStringsFromPage(*a);
    }
    const BridgeMethod* method = methodNamed(name);
    if (!method) return fail(strprintf("未知的方法: %s", name.c_str()));
    // The arguments get the table's own name, which lasts as long as the program; `name` refers
    // into `call`, which readMessage destroys on return.
    return PageCall{method, CallArgs(method->name, std::move(args))};
}

Result<PageCall> readMessage(std::string_view text) {
    json call = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (call.is_discarded()) return fail("调用格式错误");
    return readCall(call);
}

namespace {

// Blocks the calling thread until the answer exists, which for CompressFile includes the wait in
// the queue. Therefore it must not run on a thread that the answer depends on. A `start` handler
// has to answer exactly once: a second set_value throws, and a callback dropped unused makes get()
// throw.
CallAnswer servedHere(App& app, const Result<PageCall>& call) {
    if (!call) return rejected(call.error().text);
    if (call->method->serve) return call->method->serve(app, call->args);
    // Shared with the answer, which may still be returning when get() does.
    auto done = std::make_shared<std::promise<CallAnswer>>();
    auto answered = done->get_future();
    call->method->start(app, call->args, [done](CallAnswer a) { done->set_value(std::move(a)); });
    return answered.get();
}

}  // namespace

CallAnswer dispatchCall(App& app, const json& call) { return servedHere(app, readCall(call)); }

CallAnswer dispatchMessage(App& app, std::string_view text) { return servedHere(app, readMessage(text)); }

// A success gives {"value": ...}, with null for methods that return nothing; a failure gives
// {"error": "..."}, plus "failure" when a record explains it.
std::string encodeAnswer(const CallAnswer& a) {
    // Paths and texts naming them may hold bytes that are not UTF-8; they are
    // escaped so that the page can hand them back unchanged.
    json reply = a.ok ? json{{"value", escapeStringsForPage(a.value)}} : json{{"error", escapeForPage(a.error)}};
    if (!a.ok && !a.value.is_null()) reply["failure"] = escapeStringsForPage(a.value);
    // dump() throws on strings that are not valid UTF-8, so anything added to the reply must be
    // escaped first.
    return reply.dump();
}

}  // namespace glimsor
