#pragma once
// Why a tool could not be started, in the words a row of the list shows.
#include <windows.h>

#include <string>

namespace glimsor::win {

// The text for CreateProcessW's error `err` when starting `program`. Where a
// policy, an antivirus program or the tool's disappearance is the cause, a
// Chinese line that names the tool; otherwise the POSIX layer's wording.
std::string describeStartError(DWORD err, const std::string& program);

}  // namespace glimsor::win
