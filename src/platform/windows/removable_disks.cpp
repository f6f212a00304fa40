// Which disks the user may take out, and whether a path's disk is still in
// its drive. A disk counts as removable where the system says its drive is
// (DRIVE_REMOVABLE: card readers, most USB sticks), where the device says its
// medium is removable or it is hot-pluggable (IOCTL_STORAGE_GET_HOTPLUG_INFO),
// or where it hangs on a bus that the user unplugs (USB, SD, MMC, 1394:
// IOCTL_STORAGE_QUERY_PROPERTY), as external drives do that call themselves
// fixed.
#include "platform/windows/removable_disks.hpp"

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cwctype>

#include "platform/files.hpp"
#include "platform/windows/handles.hpp"

namespace glimsor {

namespace win {

namespace {

std::atomic<bool> g_standInOn = false;  // read on every open: the lock only when on
SRWLOCK g_standInLock = SRWLOCK_INIT;
std::wstring g_standInRoot;  // in full; "" when off
StandInDisk g_standInState = StandInDisk::In;
std::wstring g_syncRoot;  // in full; "" when off

bool sameLetters(wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); }

// `path` is `root` or below it, letters compared as Windows compares names.
bool under(const std::wstring& path, const std::wstring& root) {
    if (root.empty() || path.size() < root.size()) return false;
    if (!std::equal(root.begin(), root.end(), path.begin(), sameLetters)) return false;
    return path.size() == root.size() || path[root.size()] == L'\\' || path[root.size()] == L'/';
}

struct StandIn {
    std::wstring root;
    StandInDisk state = StandInDisk::In;
};

StandIn standIn() {
    if (!g_standInOn) return {};
    AcquireSRWLockShared(&g_standInLock);
    StandIn s{g_standInRoot, g_standInState};
    ReleaseSRWLockShared(&g_standInLock);
    return s;
}

bool onBusTheUserUnplugs(HANDLE volume) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    alignas(8) unsigned char buf[1024] = {};
    DWORD n = 0;
    if (!DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buf, sizeof buf, &n, nullptr) ||
        n < sizeof(STORAGE_DEVICE_DESCRIPTOR))
        return false;
    const auto* d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buf);
    return d->RemovableMedia || d->BusType == BusTypeUsb || d->BusType == BusTypeSd || d->BusType == BusTypeMmc ||
           d->BusType == BusType1394;
}

// What the device under the volume mounted at `root` ("X:\") says of itself.
bool deviceSaysRemovable(const wchar_t* root) {
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeNameForVolumeMountPointW(root, name, MAX_PATH + 1)) return false;
    // "\\?\Volume{…}\" without its last separator names the volume's device.
    std::wstring device = name;
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    // No access asked: enough for these questions, and open to every user.
    UniqueHandle volume(
        CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!volume) return false;
    STORAGE_HOTPLUG_INFO hotplug{};
    DWORD n = 0;
    if (DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_HOTPLUG_INFO, nullptr, 0, &hotplug, sizeof hotplug, &n,
                        nullptr) &&
        (hotplug.MediaRemovable || hotplug.DeviceHotplug))
        return true;
    return onBusTheUserUnplugs(volume.get());
}

// "X:\" for a path on a drive letter ("\\?\X:\…" or "X:\…"); "" for any other.
std::wstring driveRoot(std::wstring path) {
    if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
    if (path.size() < 2 || path[1] != L':' || !std::iswalpha(path[0])) return {};
    return path.substr(0, 2) + L"\\";
}

std::wstring withoutTrailingSeparators(std::wstring path) {
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

}  // namespace

void standInSyncRoot(const std::wstring& root) {
    std::wstring full = root.empty() ? std::wstring() : withoutTrailingSeparators(fullPath(root));
    AcquireSRWLockExclusive(&g_standInLock);
    g_syncRoot = std::move(full);
    g_standInOn = !g_standInRoot.empty() || !g_syncRoot.empty();
    ReleaseSRWLockExclusive(&g_standInLock);
}

bool inStandInSyncRoot(const std::wstring& path) {
    if (!g_standInOn || path.empty()) return false;
    AcquireSRWLockShared(&g_standInLock);
    const std::wstring root = g_syncRoot;
    ReleaseSRWLockShared(&g_standInLock);
    return !root.empty() && under(fullPath(path), root);
}

void standInRemovableDisk(const std::wstring& root, StandInDisk state) {
    std::wstring full = root.empty() ? std::wstring() : withoutTrailingSeparators(fullPath(root));
    AcquireSRWLockExclusive(&g_standInLock);
    g_standInRoot = std::move(full);
    g_standInState = state;
    g_standInOn = !g_standInRoot.empty() || !g_syncRoot.empty();
    ReleaseSRWLockExclusive(&g_standInLock);
}

bool onStandInDisk(const std::wstring& path) {
    const StandIn s = standIn();
    return !s.root.empty() && under(fullPath(path), s.root);
}

bool standInDiskOut(const std::wstring& path) {
    const StandIn s = standIn();
    if (s.root.empty() || s.state != StandInDisk::Out || !under(fullPath(path), s.root)) return false;
    SetLastError(ERROR_NOT_READY);
    return true;
}

DWORD answeredSerial(HANDLE h, DWORD serial) {
    const StandIn s = standIn();
    if (s.root.empty() || s.state != StandInDisk::Other) return serial;
    const DWORD err = GetLastError();
    const std::wstring path = finalPath(h);
    SetLastError(err);
    return !path.empty() && under(path, s.root) ? serial ^ 0x5EED5EEDu : serial;
}

}  // namespace win

bool onRemovableDisk(const File& folder) {
    const std::wstring path = win::handlePath(win::handleOf(folder));
    if (path.empty()) return false;
    if (win::onStandInDisk(path)) return true;
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1)) return false;
    const UINT type = GetDriveTypeW(root);
    if (type == DRIVE_REMOVABLE) return true;
    // Shares, optical and RAM disks are never unplugged as a USB device is.
    return type == DRIVE_FIXED && win::deviceSaysRemovable(root);
}

bool diskRemoved(const std::string& path) {
    const std::wstring wide = win::widePath(path);
    if (win::standInDiskOut(wide)) return true;
    const std::wstring root = win::driveRoot(win::fullPath(wide));
    if (root.empty()) return false;
    if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) return true;
    // A drive whose medium is out answers that it is not ready.
    if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) return false;
    const DWORD err = GetLastError();
    return err == ERROR_NOT_READY || err == ERROR_NO_MEDIA_IN_DRIVE || err == ERROR_DEVICE_NOT_CONNECTED;
}

}  // namespace glimsor
