#pragma once
// What the program asks the system about itself and the machine.
#include <cstdint>
#include <ctime>
#include <string>

namespace glimsor {

// Path of the running executable; "" when it cannot be told.
std::string executablePath();
// The system's folder for temporary files: $TMPDIR, else /tmp; on Windows
// what GetTempPath says (%TMP%, %TEMP%, ...), without a trailing separator.
std::string temporaryFolder();
// `t` in the local time zone (thread-safe).
std::tm localTime(std::time_t t);
// The user's home folder: $HOME, else the account's; "" when none.
std::string homeFolder();
// Installed memory in bytes; 0 when unknown.
uint64_t physicalMemoryBytes();
// Programs stored in `folder` can be started (it is not on a file system
// mounted without execution rights). false when the folder cannot be examined.
bool allowsPrograms(const std::string& folder);

}  // namespace glimsor
