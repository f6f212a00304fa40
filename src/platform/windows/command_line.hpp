#pragma once
// The one string a Windows process gets as its arguments.
#include <string>
#include <vector>

namespace glimsor::win {

// Program and arguments as one command line that the C runtime (and
// CommandLineToArgvW) splits back into exactly these strings: an argument
// with a space, a tab or a quote, or an empty one, is put in quotes; a quote
// gets a backslash, and backslashes are doubled only where a quote follows.
std::wstring buildCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace glimsor::win
