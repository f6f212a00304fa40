#pragma once
// "打开所在文件夹" on Windows: Explorer opens the file's folder with the file
// selected (SHOpenFolderAndSelectItems, given the file's own item and no
// children). Any thread: COM is set up on the calling thread for the call.
#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <string>

#include "common/error.hpp"

namespace glimsor::win {

// The shell's call; a test hands in a stand-in.
using OpenAndSelect = std::function<HRESULT(PCIDLIST_ABSOLUTE item)>;
HRESULT systemOpenAndSelect(PCIDLIST_ABSOLUTE item);

Status showInExplorer(const std::string& path, const OpenAndSelect& open = systemOpenAndSelect);

}  // namespace glimsor::win
