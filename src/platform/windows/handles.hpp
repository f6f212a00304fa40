#pragma once
// Shared by the Windows implementations of platform/*.hpp.
#include <string>

#include "common/error.hpp"
#include "platform/file.hpp"
#include "platform/windows/wide.hpp"

namespace glimsor::win {

// 100 ns ticks between 1601-01-01 (FILETIME) and 1970-01-01.
inline constexpr int64_t kEpochTicks = 116444736000000000LL;

inline HANDLE handleOf(const File& f) { return reinterpret_cast<HANDLE>(f.native()); }
inline NativeHandle nativeOf(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

// Takes a handle from CreateFileW; an invalid one becomes "<op> <path>: <system text>".
Result<File> adopt(HANDLE h, const char* op, const std::string& path);

// The full path of an open file or folder, in the extended form ("\\?\C:\..."),
// as the system names it (GetFinalPathNameByHandleW); "" where it cannot.
std::wstring finalPath(HANDLE h);
// The same, or where the system cannot name the handle (volumes without a
// drive letter, a share with an unreadable folder on the way, RAM disks and
// user-mode file systems), the path it was opened by; "" when neither is known.
std::wstring handlePath(HANDLE h);
// Keeps `path` (made absolute) as the path of the open `h` until forgetPath;
// File does so on close. rememberSamePath: `to` has the path of `from`.
void rememberPath(HANDLE h, const std::wstring& path);
void rememberSamePath(HANDLE from, HANDLE to);
void forgetPath(HANDLE h);
// Remembers the path of a handle that is not a File's for as long as it
// lives; declared after the handle's owner, so that it goes first.
class PathOfHandle {
public:
    PathOfHandle(HANDLE h, const std::wstring& path) : h_(h) { rememberPath(h, path); }
    PathOfHandle(const PathOfHandle&) = delete;
    PathOfHandle& operator=(const PathOfHandle&) = delete;
    ~PathOfHandle() { forgetPath(h_); }

private:
    HANDLE h_;
};
// "\\?\" + the absolute form of `path` ("\\?\UNC\..." for a share); "" when
// it cannot be made absolute.
std::wstring fullPath(const std::wstring& path);
// adopt, remembering the path the handle was opened by.
Result<File> adoptOpened(HANDLE h, const char* op, const std::string& shown, const std::wstring& opened);
// For tests: from now on (until called with 0) GetFinalPathNameByHandleW
// fails with `error`, as it does on the volumes named above.
void failFinalPathCalls(DWORD error);
// For tests: from now on (until called with 0) every hard link is refused
// with `error`, as a sync client's placeholder refuses it.
void refuseHardLinks(DWORD error);
bool hardLinkRefusedByStandIn();  // and then sets the last error
// For tests: until called with "", files named `name` answer as a sync
// client's files whose contents are online only.
void answerAsOnlineOnly(const std::wstring& name);
// `name` inside the open `folder`. A name with a separator, "." or ".." is not
// a name inside the folder and gives "".
std::wstring entryPath(const File& folder, const std::string& name);

FileStat statHandle(HANDLE h, bool* ok);
// A symbolic link or a junction: a name that stands for another one. Other
// reparse points (cloud and deduplicated files) are ordinary files.
bool isNameLink(HANDLE h);

// Removes whatever `path` names, a folder with everything in it, never going
// through a link (a link is removed itself).
void removeTreeW(const std::wstring& path);
// The contents of a folder, not the folder; an entry named `except` stays.
void removeContentsW(const std::wstring& folder, const std::wstring& except = {});

}  // namespace glimsor::win
