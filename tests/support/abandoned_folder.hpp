#pragma once
// A private folder as a run that was killed leaves it: made, marked and filled
// by a process that then ended without removing it.
#include <string>

namespace testing_support {

// Makes one in `parent` with a file "partial" inside and returns its path.
std::string makeAbandonedFolder(const std::string& parent, const std::string& prefix);

}  // namespace testing_support
