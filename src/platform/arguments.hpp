#pragma once
// The command-line arguments, as UTF-8 whatever the system uses.
#include <string>
#include <vector>

namespace glimsor {

// The arguments after the program name. On Windows they come from the wide
// command line: the narrow argv depends on the code page.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace glimsor
