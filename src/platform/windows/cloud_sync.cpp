// Whether a folder is inside a sync root of Windows' cloud files (OneDrive
// and other sync clients register theirs): CfGetSyncRootInfoByHandle answers
// for a handle under one, and fails for any other. It needs only the right to
// read attributes and changes nothing. Looked up at run time: cldapi.dll is
// there from Windows 10 1709 on, and not under Wine.
#include <windows.h>

#include "platform/files.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/removable_disks.hpp"

namespace glimsor {

namespace {

using SyncRootInfoByHandle = HRESULT(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
constexpr int kSyncRootInfoBasic = 0;  // CF_SYNC_ROOT_INFO_BASIC

SyncRootInfoByHandle syncRootInfo() {
    static const SyncRootInfoByHandle call = [] {
        HMODULE cldapi = LoadLibraryExW(L"cldapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return cldapi ? reinterpret_cast<SyncRootInfoByHandle>(
                            reinterpret_cast<void*>(GetProcAddress(cldapi, "CfGetSyncRootInfoByHandle")))
                      : nullptr;
    }();
    return call;
}

}  // namespace

bool inCloudSyncedFolder(const File& folder) {
    if (win::inStandInSyncRoot(win::handlePath(win::handleOf(folder)))) return true;
    const SyncRootInfoByHandle call = syncRootInfo();
    if (!call) return false;
    alignas(8) unsigned char basic[64] = {};  // CF_SYNC_ROOT_BASIC_INFO: the root's file ID
    DWORD n = 0;
    return SUCCEEDED(call(win::handleOf(folder), kSyncRootInfoBasic, basic, sizeof basic, &n));
}

}  // namespace glimsor
