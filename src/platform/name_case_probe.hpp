#pragma once
// The one rule by which a folder is asked whether it ignores case; each
// system lists the folder and looks a name up in its own way.
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace glimsor {

enum class NameLookup { Found, Missing, CannotTell };

// A listed name spelt in the other case, and not itself in the listing, is
// looked up: found, the folder ignores case; missing, it keeps case. A few
// names that cannot tell are tried before the answer is "unknown".
std::optional<bool> probeNamesIgnoreCase(const std::set<std::string>& names,
                                         const std::function<NameLookup(const std::string&)>& lookUp);

}  // namespace glimsor
