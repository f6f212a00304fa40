#pragma once
// What the program asks the system about itself and the machine.
#include <cstdint>
#include <ctime>
#include <string>

namespace glimsor {

// What the process asks of the system first thing at start. Windows: a
// missing disk (an empty card reader that a walk touches), a crash or a file
// that cannot be opened gives an error, never a dialog that waits for
// someone; the tools inherit it. POSIX: nothing.
void prepareProcess();
// Path of the running executable; "" when it cannot be told.
std::string executablePath();
// The process's working folder, absolute; "" when it cannot be told.
std::string currentFolder();
// Files can be placeholders of a cloud service whose contents are online
// only (Windows' cloud files); where not, the window offers no choice for them.
bool systemHasCloudFiles();
// The system's folder for temporary files ($TMPDIR, else /tmp; on Windows
// GetTempPath), without a trailing separator. It may not exist.
std::string temporaryFolder();
// The user's home folder: $HOME, else the account's; "" when none.
std::string homeFolder();
// Where this program keeps what must outlive a crash (not settings): an
// absolute $XDG_STATE_HOME, else ~/.local/state, with "/glimsor" (Windows:
// %LOCALAPPDATA%\\Glimsor). "" when there is no such place. It may not exist.
std::string applicationStateFolder();
// Raises how many files this process may hold open at once as far as the
// system lets it, and answers that number.
uint64_t allowManyOpenFiles();
// Local calendar time of `t`.
std::tm localTime(std::time_t t);
// Installed memory in bytes; 0 when unknown.
uint64_t physicalMemoryBytes();
// Programs stored in `folder` can be started (it is not on a file system
// mounted without execution rights). false when the folder cannot be examined.
bool allowsPrograms(const std::string& folder);
// Bytes the user may still write on the disk that holds `folder`; -1 when it
// cannot be examined.
int64_t freeDiskBytes(const std::string& folder);

}  // namespace glimsor
