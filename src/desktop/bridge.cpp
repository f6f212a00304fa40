#include "desktop/bridge.hpp"

#include <array>

#include "common/strformat.hpp"
#include "desktop/settings_json.hpp"
#include "engine/paths.hpp"
#include "platform/files.hpp"
#include "toolset/embedded_files.hpp"

namespace glimsor {

namespace {

using nlohmann::json;

CallAnswer answer(json value) { return CallAnswer{true, std::move(value), {}}; }
CallAnswer rejected(std::string text) { return CallAnswer{false, nullptr, std::move(text)}; }

// A list the method left unset reaches the page as null.
json listOrNull(const std::optional<std::vector<std::string>>& list) {
    if (!list) return nullptr;
    return json(*list);
}

const json& argAt(const json& args, size_t i) {
    static const json null;
    return i < args.size() ? args[i] : null;
}

Result<std::string> stringArg(const char* method, const json& args, size_t i) {
    const json& v = argAt(args, i);
    if (v.is_null()) return std::string();
    if (!v.is_string()) return fail(strprintf("%s: 第 %zu 个参数应为字符串", method, i + 1));
    return v.get<std::string>();
}

Result<Settings> settingsArg(const char* method, const json& args, size_t i) {
    auto s = settingsFromJson(argAt(args, i));
    if (!s) return fail(strprintf("%s: %s", method, s.error().text.c_str()));
    return s;
}

template <class T>
CallAnswer fromResult(Result<T> r, json (*encode)(const T&)) {
    if (!r) return rejected(r.error().text);
    return answer(encode(*r));
}

}  // namespace

CallAnswer dispatchCall(App& app, const json& call) {
    if (!call.is_object()) return rejected("调用格式错误");
    auto m = call.find("method");
    if (m == call.end() || !m->is_string()) return rejected("调用格式错误: 缺少方法名");
    const std::string method = m->get<std::string>();
    json args = json::array();
    if (auto a = call.find("args"); a != call.end() && !a->is_null()) {
        if (!a->is_array()) return rejected("调用格式错误: 参数应为数组");
        args = *a;
    }
    const char* name = method.c_str();

    if (method == "GetSettings") return answer(toJson(app.GetSettings()));
    if (method == "SaveSettings") {
        auto s = settingsArg(name, args, 0);
        if (!s) return rejected(s.error().text);
        app.SaveSettings(*s);
        return answer(nullptr);
    }
    if (method == "CompressFile") {
        auto path = stringArg(name, args, 0);
        if (!path) return rejected(path.error().text);
        auto s = settingsArg(name, args, 1);
        if (!s) return rejected(s.error().text);
        return fromResult<CompressResult>(app.CompressFile(*path, *s), toJson);
    }
    if (method == "SelectFiles") {
        auto r = app.SelectFiles();
        if (!r) return rejected(r.error().text);
        return answer(json(*r));
    }
    if (method == "SelectDirectory") {
        auto r = app.SelectDirectory();
        if (!r) return rejected(r.error().text);
        return answer(*r);
    }
    if (method == "SelectDirectoryFiles") {
        auto r = app.SelectDirectoryFiles();
        if (!r) return rejected(r.error().text);
        return answer(listOrNull(*r));
    }
    if (method == "GetFileInfo" || method == "IsDirectory" || method == "IsCompressed") {
        auto path = stringArg(name, args, 0);
        if (!path) return rejected(path.error().text);
        if (method == "GetFileInfo") return fromResult<FileInfo>(app.GetFileInfo(*path), toJson);
        if (method == "IsDirectory") return answer(app.IsDirectory(*path));
        return answer(app.IsCompressed(*path));
    }
    return rejected(strprintf("未知的方法: %s", name));
}

CallAnswer dispatchMessage(App& app, std::string_view text) {
    json call = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (call.is_discarded()) return rejected("调用格式错误");
    return dispatchCall(app, call);
}

std::string encodeAnswer(const CallAnswer& a) {
    json reply = a.ok ? json{{"value", a.value}} : json{{"error", a.error}};
    // Paths need not be valid UTF-8; such bytes become U+FFFD rather than
    // failing the whole reply.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- page files ------------------------------------------------------------

AssetLookup embeddedPage() {
    return [](const std::string& name) -> std::optional<std::string> {
        const EmbeddedFile* f = findEmbedded("page/" + name);
        if (!f) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(f->data.data()), f->data.size());
    };
}

AssetLookup folderPage(std::string dir) {
    return [dir = std::move(dir)](const std::string& name) -> std::optional<std::string> {
        auto f = openForReading(joinPath(dir, name));
        if (!f) return std::nullopt;
        auto st = statFile(*f);
        if (!st || !st->isRegular()) return std::nullopt;
        std::string bytes(static_cast<size_t>(st->size), '\0');
        auto n = readAt(*f, 0, bytes.data(), bytes.size());
        if (!n) return std::nullopt;
        bytes.resize(*n);
        return bytes;
    };
}

namespace {

std::string contentTypeFor(const std::string& name) {
    struct Kind {
        const char* ext;
        const char* type;
    };
    static constexpr std::array<Kind, 14> kinds{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    }};
    const std::string ext = extensionOf(name);
    for (const auto& k : kinds)
        if (ext == k.ext) return k.type;
    return "application/octet-stream";
}

}  // namespace

AssetResponse serveAsset(const AssetLookup& lookup, std::string_view requestPath) {
    std::string path(requestPath);
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.erase(q);
    if (path.empty() || path.back() == '/') path += "index.html";
    // Lexically inside the page folder; ".." can never climb out of it.
    std::string name = cleanPath("/" + path).substr(1);

    std::optional<std::string> body;
    if (!name.empty() && lookup) body = lookup(name);
    if (!body) return AssetResponse{404, "text/plain; charset=utf-8", "404 Not Found"};
    return AssetResponse{200, contentTypeFor(name), std::move(*body)};
}

// ---- page-side script --------------------------------------------------------

const char* const kBridgeScript = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.glimsor;
  const methods = ['GetSettings', 'SaveSettings', 'CompressFile', 'SelectFiles', 'SelectDirectory',
                   'SelectDirectoryFiles', 'GetFileInfo', 'IsDirectory', 'IsCompressed'];
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  // Every call resolves with the method's value or rejects with its error text.
  const call = (method, args) => {
    if (!channel) return Promise.reject('bridge unavailable');
    let text;
    try {
      text = JSON.stringify({ method, args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return channel.postMessage(text).then((reply) => {
      const answer = JSON.parse(reply);
      if (hasOwn(answer, 'error')) throw answer.error;
      return answer.value;
    }, (e) => { throw String(e && e.message || e); });
  };

  const App = {};
  for (const m of methods) App[m] = (...args) => call(m, args);

  const listeners = new Map();
  const AppEvents = {
    on(name, callback) {
      if (typeof callback !== 'function') throw new TypeError('AppEvents.on: callback must be a function');
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = { callback };
      listeners.get(key).add(entry);
      return () => { listeners.get(key).delete(entry); };
    },
  };
  // Called by the backend; one failing subscriber must not silence the others.
  Object.defineProperty(AppEvents, 'dispatch_', {
    value: (name, args) => {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of [...set]) {
        try {
          entry.callback(...args);
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    },
  });

  Object.defineProperty(window, 'App', { value: Object.freeze(App), enumerable: true });
  Object.defineProperty(window, 'AppEvents', { value: Object.freeze(AppEvents), enumerable: true });
})();
)JS";

std::string eventScript(const std::string& name, const nlohmann::json& args) {
    const json a = args.is_array() ? args : json::array({args});
    return "window.AppEvents && window.AppEvents.dispatch_(" +
           json(name).dump(-1, ' ', false, json::error_handler_t::replace) + ", " +
           a.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
}

}  // namespace glimsor
