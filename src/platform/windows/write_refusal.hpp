#pragma once
// Writes that Windows refuses for another reason than the folder's access
// list: Controlled Folder Access (Microsoft Defender) lets only the programs
// the user allowed write into protected folders (Pictures, Documents, ...),
// and answers every other one with "access denied".
#include <string>

#include "platform/windows/wide.hpp"

namespace glimsor::win {

// What the user reads when Controlled Folder Access blocked a write.
inline constexpr const char* kControlledFolderBlock =
    "Windows 安全中心的“受控文件夹访问”阻止了写入: 请允许 glimsor.exe";

// "<op> <shown>: <system text>"; but "<shown>: " + kControlledFolderBlock
// where the refusal can be told to be that feature's: access denied, the
// feature set to block, and an access list of the folder that would let
// this user make `target` there.
Error writeError(const char* op, const std::string& shown, const std::wstring& target, DWORD code);
// The same words for a refused rename or replace of `toName` (at `target`).
Error renameRefused(const std::string& fromName, const std::string& toName, const std::wstring& target, DWORD code);

// For tests: until called with "", this process may not make or replace
// anything inside `folder` (access denied), as the feature does for a
// program the user did not allow; `featureOn`: the feature reads as set to
// block (else as off, and the refusal is a plain one). `belowToo`: in the
// folders below it too, else only among its own entries (a drive's root that
// a user may not write, the folders below it open to all).
void refuseWritesUnder(const std::wstring& folder, bool featureOn, bool belowToo = true);
// The stand-in refuses to make or replace `target` (the last error is then
// access denied).
bool refusedByStandIn(const std::wstring& target);

}  // namespace glimsor::win
