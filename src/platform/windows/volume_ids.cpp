// How a volume numbers its files. NTFS keeps a file's ID for its life; FAT and
// exFAT make it from the containing folder's first cluster and the entry's
// offset in it, so a move to another folder gives the file another ID.
#include <windows.h>

#include <string>
#include <unordered_map>

#include "platform/windows/volume_security.hpp"

namespace glimsor::win {

namespace {

bool namesFat(const wchar_t* fs) {
    const std::wstring name = fs;
    return name == L"FAT" || name == L"FAT32" || name == L"exFAT";
}

// One question per volume: the answer does not change while it is mounted.
SRWLOCK g_lock = SRWLOCK_INIT;
std::unordered_map<DWORD, bool>& answers() {
    static std::unordered_map<DWORD, bool> known;
    return known;
}

}  // namespace

bool volumeIdsFollowEntries(HANDLE h, DWORD volumeSerial) {
    if (answeringAsFat()) return true;
    AcquireSRWLockShared(&g_lock);
    const auto it = answers().find(volumeSerial);
    const bool known = it != answers().end();
    const bool follows = known && it->second;
    ReleaseSRWLockShared(&g_lock);
    if (known) return follows;
    wchar_t fs[MAX_PATH + 1] = {};
    // Unknown is taken as stable IDs, as before.
    if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1)) return false;
    const bool fat = namesFat(fs);
    AcquireSRWLockExclusive(&g_lock);
    answers().insert_or_assign(volumeSerial, fat);
    ReleaseSRWLockExclusive(&g_lock);
    return fat;
}

}  // namespace glimsor::win
