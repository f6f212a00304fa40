/*
 * Builds the two pieces of JavaScript that a window hands to its page. The start script is the
 * stored function wrapped in a call, with the method names, the constants and the channel name as
 * JSON arguments. The event script is built anew for each event.
 */
#include "desktop/bridge_script.hpp"

#include <cctype>

#include "desktop/bridge.hpp"
#include "desktop/path_escape.hpp"
#include "desktop/settings_json.hpp"
#include "desktop/window_identity.hpp"
#include "engine/options.hpp"
#include "engine/paths.hpp"
#include "toolset/embedded_files.hpp"
#include "platform/system.hpp"

namespace glimsor {

namespace {

using nlohmann::json;

constexpr const char* kStoredScript = "desktop/bridge.js";

}  // namespace

json pageConstants() {
    json extensions = json::array();
    for (std::string_view ext : kImageExtensions) extensions.push_back(ext);
    return json{{"settingDefaults", toJson(settingsFromOptions(DefaultOptions()))},
                {"settingLimits", settingLimitsJson()},
                {"imageExtensions", std::move(extensions)},
                {"cloudFiles", systemHasCloudFiles()}};
}

Result<std::string> bridgeScript() {
    const EmbeddedFile* stored = findEmbedded(kStoredScript);
    if (!stored) return fail(std::string(kStoredScript) + " is not stored in this executable");
    json names = json::array();
    for (const auto& m : bridgeMethods()) names.push_back(m.name);
    std::string code(reinterpret_cast<const char*>(stored->data.data()), stored->data.size());
    // The file is one function expression, called here; the ';' that laid-out
    // JavaScript ends a statement with would cut it from its call.
    while (!code.empty() && (std::isspace(static_cast<unsigned char>(code.back())) || code.back() == ';'))
        code.pop_back();
    // With stored code F the result reads (F)(["A","B"], {...}, "channel"); and the parentheses
    // make F an expression that can be called in place.
    return "(" + code + ")(" + names.dump() + ", " + pageConstants().dump() + ", " + json(kBridgeChannel).dump() +
           ");\n";
}

std::string eventScript(const std::string& name, const json& args) {
    // A value that is no array becomes a list of one, so 5 is sent as [5]. An array is taken as
    // the whole argument list, so an event whose one argument is a list must pass [[1,2]].
    const json a = escapeStringsForPage(args.is_array() ? args : json::array({args}));
    // Until the page has defined AppEvents the script does nothing, and the event is lost, not
    // queued.
    return "window.AppEvents && window.AppEvents.dispatch_(" + json(escapeForPage(name)).dump() + ", " + a.dump() +
           ");";
}

}  // namespace glimsor
