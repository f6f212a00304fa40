#pragma once
// The script every window injects into the page before the page's own scripts
// run, and the script that delivers an event to it. The script's code is
// src/desktop/bridge.js, stored in the executable like the page.
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace glimsor {

// What the page learns from the backend at start: the default settings, the
// range of each number setting, and the image extensions.
nlohmann::json pageConstants();

// bridge.js applied to the method table's names, pageConstants() and the
// channel's name.
Result<std::string> bridgeScript();

// JavaScript that hands an event to the page's subscribers.
std::string eventScript(const std::string& name, const nlohmann::json& args);

}  // namespace glimsor
