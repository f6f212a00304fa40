// glimsor-page-contract: prints, as one JSON object, what the page's browser
// tests and benchmark take from the backend rather than keep copies of: the
// bridge script exactly as the window injects it (with the method names and
// the page's constants), the channel it posts to, the method names and
// constants on their own, and the content types the window serves the page's files with.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "desktop/bridge.hpp"
#include "desktop/bridge_script.hpp"
#include "desktop/page_assets.hpp"
#include "desktop/window_identity.hpp"

using namespace glimsor;
using nlohmann::json;

int main() {
    Result<std::string> script = bridgeScript();
    if (!script) {
        std::fprintf(stderr, "%s\n", script.error().text.c_str());
        return 1;
    }
    json methods = json::array();
    for (const auto& m : bridgeMethods()) methods.push_back(m.name);
    json types = json::object();
    for (const auto& t : contentTypes()) types[std::string(t.extension)] = t.type;
    const json contract{{"bridgeScript", *script},
                        {"channel", kBridgeChannel},
                        {"methods", methods},
                        {"constants", pageConstants()},
                        {"contentTypes", types}};
    std::puts(contract.dump().c_str());
    return 0;
}
