#pragma once
// The tool programs travel inside the executable and are unpacked into
// a private temporary folder at start.
#include <string>

#include "common/error.hpp"

namespace glimsor {

// Unpacks the stored tool set into a new "glimsor-lib-XXXXXX" folder and records it.
Status extractLib();
// The folder to run tools from, or "" when none is found.
std::string getLibDir();
// Removes the folder made by extractLib (if any) and forgets it.
void removeToolFolder();

}  // namespace glimsor
