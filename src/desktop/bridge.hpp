#pragma once
// What travels between the page and App, free of any window: decoding a call,
// encoding its answer, serving the page's files, and the script that gives the
// page its `App` and `AppEvents` objects.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/app.hpp"

namespace glimsor {

// The answer to one call: a JSON value, or the error text the promise rejects with.
struct CallAnswer {
    bool ok = true;
    nlohmann::json value;
    std::string error;
};

// Runs one call, given as {"method": name, "args": [positional arguments]}.
// Missing arguments count as null; extra ones are ignored.
CallAnswer dispatchCall(App& app, const nlohmann::json& call);
// The same for the raw text of a message from the page.
CallAnswer dispatchMessage(App& app, std::string_view text);
// The reply as the page-side script reads it: {"value": ...} or {"error": "..."}.
std::string encodeAnswer(const CallAnswer& answer);

// The page's stored files: given "index.html", "main.js", ..., their bytes.
using AssetLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The page stored in the executable (the files under "page/").
AssetLookup embeddedPage();
// A folder on disk in place of the stored page (test runs only).
AssetLookup folderPage(std::string dir);

struct AssetResponse {
    int status = 200;
    std::string contentType;  // with "; charset=utf-8" for text
    std::string body;
};
// The answer for a request path of the app's origin ("/", "/style.css", ...).
AssetResponse serveAsset(const AssetLookup& lookup, std::string_view requestPath);

// Injected at document start into the app's own page.
extern const char* const kBridgeScript;
// The name of the script message channel the bridge script posts to.
inline constexpr const char* kBridgeChannel = "glimsor";
// JavaScript that hands an event to the page's subscribers.
std::string eventScript(const std::string& name, const nlohmann::json& args);

}  // namespace glimsor
