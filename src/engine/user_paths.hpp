#pragma once
// The tools read the input under a name of the opened file ("/dev/fd/5") and
// write into a private work folder under a short fixed name; what they and the
// system say about those names means nothing to the user. Error texts are
// given back with the user's own paths in their place.
#include <string>

#include "common/error.hpp"

namespace glimsor {

struct UserPaths {
    std::string toolInput;  // the name the tools read the input by
    std::string input;      // the input as the user named it
    std::string output;     // where the result was to go
};

std::string withUserPaths(const std::string& text, const UserPaths& names);
// Why a call of the platform layer failed, in the program's own words: never
// the system's text (English, naming the program's internal files).
std::string userReason(const Error& e);
// The error with its text (and its causes' texts) so rewritten.
Error withUserPaths(const Error& e, const UserPaths& names);

}  // namespace glimsor
