#pragma once
// Disks that the user takes out while the program runs (USB sticks, SD
// cards), and the stand-ins of tests for such a disk and for a cloud
// service's sync root.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace glimsor::win {

// For tests: until called with "", the folders at and below `root` answer as
// those of a removable disk, and `state` says whether that disk is in its
// drive, taken out (opens fail as an empty drive's do), or replaced by
// another disk under the same name (with another serial number).
enum class StandInDisk { In, Out, Other };
void standInRemovableDisk(const std::wstring& root, StandInDisk state = StandInDisk::In);
// `path` (in full, as the handles' paths are kept) is on the stand-in disk.
bool onStandInDisk(const std::wstring& path);
// Opening `path` finds the stand-in disk taken out (and then sets the last error).
bool standInDiskOut(const std::wstring& path);
// The serial number the volume of `h` answers with: another one while the
// stand-in disk is replaced.
DWORD answeredSerial(HANDLE h, DWORD serial);
// For tests: until called with "", the folders at and below `root` answer as
// those inside a cloud service's sync root.
void standInSyncRoot(const std::wstring& root);
bool inStandInSyncRoot(const std::wstring& path);

// For tests: the handles of this process that are open at or below the
// stand-in disk's root (counted from the paths kept for open handles).
size_t openHandlesOnStandInDisk();

}  // namespace glimsor::win
