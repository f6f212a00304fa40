#pragma once
// The program's own text on standard output and standard error, and its
// command-line arguments: UTF-8 inside the program whatever the system uses.
#include <string>
#include <string_view>
#include <vector>

namespace glimsor {

// The arguments after the program name, as UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);

// Writes UTF-8 text in one piece. Failures are ignored: a closed stream must
// not stop the run. A Windows console is given the text as Unicode; a pipe or
// a file gets the UTF-8 bytes unchanged.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

}  // namespace glimsor
