// Telling a write blocked by Controlled Folder Access from one that the
// folder's access list refuses. The feature's setting is read where its
// documentation keeps it ("EnableControlledFolderAccess": 1 blocks, 2 and 4
// only audit, 3 guards disk sectors, not files), the group policy's first.
#include "platform/windows/write_refusal.hpp"

#include <mutex>

#include "common/strformat.hpp"

namespace glimsor::win {

namespace {

std::mutex g_standInLock;
std::wstring g_refusedFolder;
bool g_featureOn = false;
bool g_belowToo = true;

// "D:\pics\a.jpg" gives "D:\pics"; a bare name gives ".", the working folder.
std::wstring folderOf(const std::wstring& path) {
    const size_t sep = path.find_last_of(L"\\/");
    return sep == std::wstring::npos ? std::wstring(L".") : path.substr(0, sep);
}

bool featureBlocks() {
    {
        std::lock_guard lock(g_standInLock);
        if (!g_refusedFolder.empty()) return g_featureOn;
    }
    static constexpr const wchar_t* kKeys[] = {
        L"SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\Controlled Folder Access",
        L"SOFTWARE\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\Controlled Folder Access",
    };
    // The first key that holds the value decides, whatever it says: a policy of 0 gives false even
    // where the second key has 1.
    for (const wchar_t* key : kKeys) {
        DWORD value = 0, size = sizeof value;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"EnableControlledFolderAccess", RRF_RT_REG_DWORD, nullptr, &value,
                         &size) == ERROR_SUCCESS)
            return value == 1;
    }
    return false;
}

// The folder's access list lets this process's user add files and folders to it.
bool accessListAllowsAdding(const std::wstring& folder) {
    // AccessCheck needs the owner and group in the descriptor besides the access list, and fails
    // without them.
    constexpr SECURITY_INFORMATION kWhat =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD need = 0;
    // This call is meant to fail and only tells the size; a size still at 0 means the descriptor
    // cannot be read.
    GetFileSecurityW(folder.c_str(), kWhat, nullptr, 0, &need);
    if (need == 0) return false;
    std::string sd(need, '\0');
    if (!GetFileSecurityW(folder.c_str(), kWhat, sd.data(), need, &need)) return false;
    HANDLE process = nullptr, token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process)) return false;
    // AccessCheck takes only an impersonation token, and a process has a primary one, hence the
    // duplicate.
    const BOOL duplicated = DuplicateToken(process, SecurityImpersonation, &token);
    CloseHandle(process);
    if (!duplicated) return false;
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges, granted = 0;
    BOOL allowed = FALSE;
    // The result tells whether the check could be made, `allowed` what it found; both rights must
    // be granted for a yes.
    const BOOL checked = AccessCheck(sd.data(), token, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, &mapping, &privileges,
                                     &privilegesSize, &granted, &allowed);
    CloseHandle(token);
    return checked && allowed;
}

bool blockedByFeature(const std::wstring& target, DWORD code) {
    // The cheap tests come first, so the registry and the access list are read only after an
    // "access denied" with a known target.
    return code == ERROR_ACCESS_DENIED && !target.empty() && featureBlocks() &&
           accessListAllowsAdding(folderOf(target));
}

}  // namespace

Error writeError(const char* op, const std::string& shown, const std::wstring& target, DWORD code) {
    if (blockedByFeature(target, code))
        return Error::system(shown + ": " + kControlledFolderBlock, static_cast<int>(code));
    return apiError(op, shown, code);
}

Error renameRefused(const std::string& fromName, const std::string& toName, const std::wstring& target, DWORD code) {
    if (blockedByFeature(target, code))
        return Error::system(toName + ": " + kControlledFolderBlock, static_cast<int>(code));
    return Error::system(strprintf("rename %s %s: %s", fromName.c_str(), toName.c_str(), errorText(code).c_str()),
                         static_cast<int>(code));
}

void refuseWritesUnder(const std::wstring& folder, bool featureOn, bool belowToo) {
    std::lock_guard lock(g_standInLock);
    g_refusedFolder = folder;
    g_featureOn = featureOn;
    g_belowToo = belowToo;
}

bool refusedByStandIn(const std::wstring& target) {
    std::lock_guard lock(g_standInLock);
    if (g_refusedFolder.empty()) return false;
    // Compared as the system spells it: without the long-path prefix, either separator.
    auto plain = [](std::wstring p) {
        if (p.starts_with(L"\\\\?\\")) p.erase(0, 4);
        for (auto& c : p)
            if (c == L'/') c = L'\\';
        return p;
    };
    // With "C:\Pics" (7 characters), "C:\Pics\a.jpg" has a separator at index 7 and is refused,
    // while "C:\Pics2\a.jpg" has "2" there and is not. The folder itself is not longer than its
    // own name, so it is let through. Without `g_belowToo`, "C:\Pics\sub\a.jpg" passes because of
    // its further separator. Case is ignored.
    const std::wstring folder = plain(g_refusedFolder), path = plain(target);
    if (path.size() <= folder.size() || path[folder.size()] != L'\\' ||
        CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                             static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL ||
        (!g_belowToo && path.find(L'\\', folder.size() + 1) != std::wstring::npos))
        return false;
    // Set last, so that no call in between can change what the caller reads from GetLastError.
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
}

}  // namespace glimsor::win
