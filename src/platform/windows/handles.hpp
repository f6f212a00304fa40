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

// The full path of an open file or folder, in the extended form ("\\?\C:\...").
std::wstring finalPath(HANDLE h);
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
