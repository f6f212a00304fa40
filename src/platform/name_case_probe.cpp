/*
 * Finds out whether a folder ignores case by looking up listed names with their ASCII letters
 * flipped, up to the first definite answer.
 */
#include "platform/name_case_probe.hpp"

namespace glimsor {

namespace {

// How many names are tried before the folder is taken as one that cannot tell.
constexpr int kTries = 8;

std::string otherCase(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

std::optional<bool> probeNamesIgnoreCase(const std::set<std::string>& names,
                                         const std::function<NameLookup(const std::string&)>& lookUp) {
    int tries = 0;
    for (const std::string& name : names) {
        const std::string other = otherCase(name);
        // A name without ASCII letters flips to itself, and if both "a" and "A" are listed,
        // finding one proves nothing; neither case uses up a try.
        if (other == name || names.count(other)) continue;
        switch (lookUp(other)) {
            case NameLookup::Found: return true;
            case NameLookup::Missing: return false;
            // Leaves only the switch, so the undecided lookup is counted below; the eighth ends
            // the loop.
            case NameLookup::CannotTell: break;
        }
        if (++tries == kTries) break;
    }
    return std::nullopt;
}

}  // namespace glimsor
