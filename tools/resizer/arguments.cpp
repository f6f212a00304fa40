/*
 * Turns the argument strings into an Arguments value or a one-line refusal. parseArguments walks
 * the strings once, hands those starting with "--" to readSwitch and collects the rest as paths,
 * then checks the output's ending and which switches go together. readSwitch fills the same
 * Arguments as it goes, so a refused switch can leave it partly set; parseArguments then returns
 * the error and drops it.
 */
#include "arguments.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace resizer {
namespace {

constexpr int kLargestSide = 65535;

// from_chars takes no leading space or plus sign, and the end check refuses trailing characters:
// "12" passes, "12px" does not. A number too large for int comes back as an error.
std::optional<int> number(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// `ending` must be in lower case, since only the path's characters are lowered: "A.PPM" matches
// ".ppm".
bool endsWith(const std::string& path, std::string_view ending) {
    if (path.size() < ending.size()) return false;
    return std::equal(ending.begin(), ending.end(), path.end() - ending.size(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// "WxH", each side 1..65535.
bool readSize(std::string_view text, Target& target) {
    // Splits at the first x, so "800x600x2" leaves "600x2" as the height, which number() refuses.
    const auto x = text.find('x');
    if (x == std::string_view::npos) return false;
    const auto width = number(text.substr(0, x), 1, kLargestSide);
    const auto height = number(text.substr(x + 1), 1, kLargestSide);
    if (!width || !height) return false;
    target.width = *width;
    target.height = *height;
    return true;
}

// One switch; false when it is unknown or its value cannot be read.
bool readSwitch(const std::string& arg, Arguments& a) {
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const std::string_view value = eq == std::string::npos ? std::string_view() : std::string_view(arg).substr(eq + 1);
    const bool hasValue = eq != std::string::npos;
    if (name == "--upscale" || name == "--flatten" || name == "--draft") {
        if (hasValue) return false;
        (name == "--upscale" ? a.target.upscale : name == "--flatten" ? a.flatten : a.draft) = true;
        return true;
    }
    if (!hasValue) return false;
    if (name == "--fit" || name == "--exact") {
        // Both switches share this field, so a second --fit or --exact is refused instead of
        // replacing the first.
        if (a.target.fitting != Fitting::none) return false;
        a.target.fitting = name == "--fit" ? Fitting::fit : Fitting::exact;
        return readSize(value, a.target);
    }
    if (name == "--orientation") {
        const auto n = number(value, 1, 8);
        a.orientation = n.value_or(0);
        return n.has_value();
    }
    if (name == "--dpi") {
        const auto n = number(value, 1, 65535);
        a.dpi = n.value_or(0);
        return n.has_value();
    }
    if (name == "--bands") {
        const auto n = number(value, 2, 256);
        a.bands = n.value_or(0);
        return n.has_value();
    }
    if (name == "--icc") {
        a.iccPath = std::string(value);
        // An empty path means that no profile is wanted, so "--icc=" is refused.
        return !a.iccPath.empty();
    }
    return false;
}

}  // namespace

Result<Arguments> parseArguments(const std::vector<std::string>& args) {
    Arguments a;
    std::vector<std::string> paths;
    bool switches = true;
    for (const auto& arg : args) {
        // After the first "--" every argument is a path, so a file name may begin with dashes.
        if (switches && arg == "--") {
            switches = false;
        } else if (switches && arg.starts_with("--")) {
            if (!readSwitch(arg, a)) return std::unexpected("cannot use the switch " + arg);
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.size() != 2) return std::unexpected("usage: resizer [switches] INPUT OUTPUT(.ppm or .png)");
    a.input = paths[0];
    a.output = paths[1];
    a.ppm = endsWith(a.output, ".ppm");
    if (!a.ppm && !endsWith(a.output, ".png")) return std::unexpected("the output must end in .ppm or .png");
    // These checks wait until all arguments are read, so switches may come in any order.
    if (a.target.upscale && a.target.fitting != Fitting::fit) return std::unexpected("--upscale goes with --fit");
    if (a.draft && a.target.fitting != Fitting::fit) return std::unexpected("--draft goes with --fit");
    if (a.dpi && a.ppm) return std::unexpected("--dpi is for PNG output only");
    // Orientation 1 is also the default, so an explicit --orientation=1 passes here.
    if (a.bands && (!a.ppm || a.target.fitting != Fitting::none || a.orientation != 1 || a.draft))
        return std::unexpected("--bands is for PPM output of the picture as stored, alone");
    return a;
}

}  // namespace resizer
