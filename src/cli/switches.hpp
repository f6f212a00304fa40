#pragma once
// The command line's switches, GNU style ("--name=value" or "--name value"),
// before or among the paths; "--" ends them. Without any, a run is exactly
// the plain "glimsor PATH..." of old.
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "engine/options.hpp"

namespace glimsor {

struct CliRequest {
    std::vector<std::string> paths;
    CompressOptions options = DefaultOptions();
    std::optional<int> jobs;  // files at once; unset: as the machine allows
    // The size switches' values as given, for the line that sets them against each other.
    std::string maxSizeText, minSizeText;
    bool help = false;
    bool version = false;
};

// Exit status of a command line that could not be read.
inline constexpr int kUsageStatus = 2;

// `args` without the program's name. The error's text is the one line to
// print, naming the switch or value; nothing has been touched then.
Result<CliRequest> parseCommandLine(const std::vector<std::string>& args);

// What --help prints.
std::string usageText();
// What --version prints.
std::string versionText();

}  // namespace glimsor
