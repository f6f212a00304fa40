#pragma once
#include <functional>

namespace testing_support {

// uid and gid of the account the tests hand files and runs to ("nobody").
inline constexpr unsigned kOtherUser = 65534;

// Runs `fn` in a child process as kOtherUser and returns what it returns
// (99: the switch failed; 128+N: killed by signal N). Needs root.
int runAsOtherUser(const std::function<int()>& fn);

}  // namespace testing_support
