// Files on Windows: wide calls with UTF-8 at the edge, both separators.
//
// Where Windows differs from POSIX:
// - "By name inside an open folder" resolves the name against the folder's
//   path: the one the system gives the handle, or where it gives none (RAM
//   disks, user-mode file systems, volumes without a letter, some shares)
//   the one the folder was opened by. Folders are opened without delete sharing, so while they are open
//   neither they nor any folder above them can be renamed or removed, and the
//   path keeps naming the same folder.
// - Files are opened with delete sharing, so that the final rename may replace
//   a file this process still holds (the input); the identity check before
//   that rename (engine) catches another file put at the name meanwhile.
// - Permission bits: only the read-only attribute (mode 0444 vs 0666); no
//   owner ids.
// - A link is a symbolic link or a junction. A name that is a reparse point of
//   another kind (a cloud placeholder, a deduplicated file) is a regular file.
// - The lock of tryLockExclusive is a byte-range lock past any real end of the
//   file: Windows locks are mandatory and would otherwise keep the tools from
//   reading the input.
// - A virus scanner, the search indexer or a cloud client may hold a file that
//   was just written for a moment, without delete sharing; renames and removals
//   wait for it a little while (whileBusy).
#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/strformat.hpp"
#include "platform/path_rules.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/removable_disks.hpp"
#include "platform/windows/volume_security.hpp"
#include "platform/windows/write_refusal.hpp"

// After <windows.h>, which it needs.
#include <aclapi.h>

namespace glimsor {

void File::reset(NativeHandle h) {
    if (h_ != kNoHandle) {
        win::forgetPath(reinterpret_cast<HANDLE>(h_));
        CloseHandle(reinterpret_cast<HANDLE>(h_));
    }
    h_ = h;
}

namespace win {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A cloud file whose contents are online only: OneDrive and other sync
// clients mark it so, and a read (or for some an open) downloads it.
// (FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS and _RECALL_ON_OPEN, which these
// headers lack.)
constexpr DWORD kRecallOnDataAccess = 0x00400000, kRecallOnOpen = 0x00040000;
constexpr DWORD kOnlineOnlyAttributes = kRecallOnDataAccess | kRecallOnOpen | FILE_ATTRIBUTE_OFFLINE;

SRWLOCK g_onlineOnlyLock = SRWLOCK_INIT;
std::wstring g_onlineOnlyName;  // the stand-in's; "" when off
// The stand-in's files that a read has downloaded, by identity: no longer
// online only, and with the later change time that downloading gives.
std::set<std::tuple<uint64_t, uint64_t, uint64_t>> g_hydrated;
constexpr int64_t kStandInChangeBeforeDownloadNs = 1'000'000'000;

bool standInHydrated(const FileIdentity& id) {
    AcquireSRWLockShared(&g_onlineOnlyLock);
    const bool yes = g_hydrated.contains({id.device, id.index, id.high});
    ReleaseSRWLockShared(&g_onlineOnlyLock);
    return yes;
}

bool standInOnlineOnly(const std::wstring& name) {
    AcquireSRWLockShared(&g_onlineOnlyLock);
    const bool yes = !g_onlineOnlyName.empty() && name == g_onlineOnlyName;
    ReleaseSRWLockShared(&g_onlineOnlyLock);
    return yes;
}

// The name of the open `h` as the stand-in compares it: its last part.
bool standInOnlineOnly(HANDLE h) {
    AcquireSRWLockShared(&g_onlineOnlyLock);
    const bool on = !g_onlineOnlyName.empty();
    ReleaseSRWLockShared(&g_onlineOnlyLock);
    if (!on) return false;
    std::vector<DWORD> buf((sizeof(FILE_NAME_INFO) + 2 * 32768) / sizeof(DWORD));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
    if (!GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buf.size() * sizeof(DWORD))))
        return false;
    std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    if (const size_t sep = name.find_last_of(L"\\/"); sep != std::wstring::npos) name.erase(0, sep + 1);
    return standInOnlineOnly(name);
}

std::atomic<DWORD> g_finalPathFailure = 0;
std::atomic<DWORD> g_linkRefusal = 0;

// The path each open file or folder was opened by, in full, for when the
// system cannot name the handle itself. The identity tells a handle from a
// later one that got the same value.
struct KnownPath {
    std::wstring path;
    FileIdentity identity;
};
SRWLOCK g_knownLock = SRWLOCK_INIT;
std::unordered_map<HANDLE, KnownPath>& knownPaths() {
    static std::unordered_map<HANDLE, KnownPath> known;
    return known;
}

}  // namespace

void failFinalPathCalls(DWORD error) { g_finalPathFailure = error; }

void refuseHardLinks(DWORD error) { g_linkRefusal = error; }

bool hardLinkRefusedByStandIn() {
    const DWORD err = g_linkRefusal;
    if (err) SetLastError(err);
    return err != 0;
}

void answerAsOnlineOnly(const std::wstring& name) {
    AcquireSRWLockExclusive(&g_onlineOnlyLock);
    g_onlineOnlyName = name;
    g_hydrated.clear();
    ReleaseSRWLockExclusive(&g_onlineOnlyLock);
}

// A read of the stand-in's online-only file downloads it, as a sync client does.
void readByStandIn(HANDLE h) {
    if (!standInOnlineOnly(h)) return;
    bool ok = false;
    const FileIdentity id = statHandle(h, &ok).identity;
    if (!ok) return;
    AcquireSRWLockExclusive(&g_onlineOnlyLock);
    g_hydrated.emplace(id.device, id.index, id.high);
    ReleaseSRWLockExclusive(&g_onlineOnlyLock);
}

std::wstring fullPath(const std::wstring& path) {
    if (path.starts_with(L"\\\\?\\")) return path;
    const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return {};
    std::wstring full(need, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
    if (n == 0 || n >= need) return {};
    full.resize(n);
    if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

void rememberPath(HANDLE h, const std::wstring& path) {
    std::wstring full = fullPath(path);
    if (full.empty()) return;
    bool ok = false;
    const FileStat st = statHandle(h, &ok);
    if (!ok) return;
    AcquireSRWLockExclusive(&g_knownLock);
    knownPaths().insert_or_assign(h, KnownPath{std::move(full), st.identity});
    ReleaseSRWLockExclusive(&g_knownLock);
}

size_t openHandlesOnStandInDisk() {
    size_t n = 0;
    AcquireSRWLockShared(&g_knownLock);
    for (const auto& [h, known] : knownPaths())
        if (onStandInDisk(known.path)) ++n;
    ReleaseSRWLockShared(&g_knownLock);
    return n;
}

void forgetPath(HANDLE h) {
    AcquireSRWLockExclusive(&g_knownLock);
    knownPaths().erase(h);
    ReleaseSRWLockExclusive(&g_knownLock);
}

void rememberSamePath(HANDLE from, HANDLE to) {
    AcquireSRWLockShared(&g_knownLock);
    auto it = knownPaths().find(from);
    std::optional<KnownPath> known;
    if (it != knownPaths().end()) known = it->second;
    ReleaseSRWLockShared(&g_knownLock);
    if (!known) return;
    AcquireSRWLockExclusive(&g_knownLock);
    knownPaths().insert_or_assign(to, std::move(*known));
    ReleaseSRWLockExclusive(&g_knownLock);
}

std::wstring handlePath(HANDLE h) {
    if (std::wstring final = finalPath(h); !final.empty()) return final;
    const DWORD err = GetLastError();
    std::optional<KnownPath> known;
    AcquireSRWLockShared(&g_knownLock);
    if (auto it = knownPaths().find(h); it != knownPaths().end()) known = it->second;
    ReleaseSRWLockShared(&g_knownLock);
    if (known) {
        bool ok = false;
        const FileStat st = statHandle(h, &ok);
        if (ok && st.identity == known->identity) return known->path;
    }
    SetLastError(err);
    return {};
}

Result<File> adopt(HANDLE h, const char* op, const std::string& path) {
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return fail(apiError(op, path));
    return File(nativeOf(h));
}

Result<File> adoptOpened(HANDLE h, const char* op, const std::string& shown, const std::wstring& opened) {
    auto f = adopt(h, op, shown);
    if (f) rememberPath(h, opened);
    return f;
}

std::wstring finalPath(HANDLE h) {
    if (const DWORD err = g_finalPathFailure) {
        SetLastError(err);
        return {};
    }
    std::wstring buf(512, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n + 1);
    }
}

std::wstring entryPath(const File& folder, const std::string& name) {
    std::wstring w = toWide(name);
    if (w.empty() || w == L"." || w == L".." || std::any_of(w.begin(), w.end(), isSeparator)) return {};
    std::wstring dir = handlePath(handleOf(folder));
    if (dir.empty()) return {};
    if (!isSeparator(dir.back())) dir += L'\\';
    return dir + w;
}

bool isNameLink(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The stand-in FAT volume's file number: like FAT's, it changes when the
// file moves to another folder (the folder's path stands for its cluster).
uint64_t standInFatIndex(HANDLE h, uint64_t index) {
    std::vector<DWORD> buf((sizeof(FILE_NAME_INFO) + 2 * 32768) / sizeof(DWORD));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
    if (!GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buf.size() * sizeof(DWORD))))
        return index;
    std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    name.erase(std::min(name.size(), name.find_last_of(L"\\/")));
    return index ^ std::hash<std::wstring>{}(name);
}

// The 128-bit file ID where the volume gives one (FileIdInfo: ReFS numbers
// files beyond 64 bits, so the short one may be shared), else the 64-bit one.
FileIdentity fileIdentity(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    const DWORD serial = answeredSerial(h, info.dwVolumeSerialNumber);
    FileIdentity id{serial, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
    FILE_ID_INFO full{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full)) {
        uint64_t low = 0, high = 0;
        static_assert(sizeof full.FileId.Identifier == 2 * sizeof low);
        memcpy(&low, full.FileId.Identifier, sizeof low);
        memcpy(&high, full.FileId.Identifier + sizeof low, sizeof high);
        if (low != 0 || high != 0) id = {serial, low, high};
    }
    if (answeringAsFat()) id.index = standInFatIndex(h, id.index);
    return id;
}

FileStat statHandle(HANDLE h, bool* ok) {
    FileStat s;
    BY_HANDLE_FILE_INFORMATION info{};
    *ok = GetFileInformationByHandle(h, &info) != 0;
    if (!*ok) return s;
    if (isNameLink(h))
        s.kind = FileKind::Link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        s.kind = FileKind::Directory;
    else if (GetFileType(h) == FILE_TYPE_DISK)
        s.kind = FileKind::Regular;
    s.size = s.kind == FileKind::Directory ? 0 : (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const bool readOnly = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    s.mode = s.kind == FileKind::Directory ? 0777u : (readOnly ? 0444u : 0666u);
    const int64_t ticks =
        (static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    s.modifiedNs = (ticks - kEpochTicks) * 100;
    s.links = info.nNumberOfLinks;
    s.identity = fileIdentity(h, info);
    s.identityFollowsEntry = volumeIdsFollowEntries(h, info.dwVolumeSerialNumber);
    const bool standIn = s.kind == FileKind::Regular && standInOnlineOnly(h) && !standInHydrated(s.identity);
    s.onlineOnly = s.kind == FileKind::Regular && ((info.dwFileAttributes & kOnlineOnlyAttributes) || standIn);
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart > 0)
        s.changedNs = (basic.ChangeTime.QuadPart - kEpochTicks) * 100;
    if (standIn) s.changedNs -= kStandInChangeBeforeDownloadNs;
    return s;
}

void removeContentsW(const std::wstring& folder, const std::wstring& except) {
    std::wstring base = folder;
    if (!base.empty() && !isSeparator(base.back())) base += L'\\';
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileExW((base + L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> names;
    do {
        std::wstring n = fd.cFileName;
        if (n != L"." && n != L".." && n != except) names.push_back(std::move(n));
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    for (const auto& n : names) removeTreeW(base + n);
}

void removeTreeW(const std::wstring& path) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return;
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        // A junction or a folder link goes by itself; what it points at stays.
        if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) removeContentsW(path);
        RemoveDirectoryW(path.c_str());
        return;
    }
    // A program that has just ended may keep its file busy for a moment.
    for (int attempt = 0; attempt < 20 && !DeleteFileW(path.c_str()); ++attempt) {
        DWORD err = GetLastError();
        if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return;
        Sleep(25);
    }
}

}  // namespace win

using win::adopt;
using win::handleOf;
using win::widePath;

namespace {

constexpr DWORD kErrorCloudFileIncompatibleHardLinks = 396;  // which these headers lack
constexpr DWORD kErrorNoSuchDevice = 433;                    // ERROR_NO_SUCH_DEVICE, the same
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kAppendAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// How long a rename or removal waits for a file that someone holds.
constexpr ULONGLONG kBusyWaitMs = 2000;

bool isBusy(DWORD err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION ||
           err == ERROR_UNABLE_TO_REMOVE_REPLACED || err == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

// Repeats `attempt` (a call that sets the last error) while the file is busy,
// up to kBusyWaitMs, with growing pauses. An access denied that is not a
// holder's but the file system's answer costs that wait once; it is rare and
// then fails as before.
template <class Attempt>
bool whileBusy(Attempt attempt) {
    const ULONGLONG deadline = GetTickCount64() + kBusyWaitMs;
    for (DWORD pause = 5;; pause = std::min<DWORD>(pause * 2, 100)) {
        if (attempt()) return true;
        const DWORD err = GetLastError();
        if (!isBusy(err) || GetTickCount64() >= deadline) {
            SetLastError(err);
            return false;
        }
        Sleep(pause);
    }
}

HANDLE openW(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (win::standInDiskOut(path)) return INVALID_HANDLE_VALUE;
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Opens for examining only: works on files that others hold open, whatever they share.
HANDLE openForStat(const std::wstring& path, bool followLinks) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return openW(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, flags);
}

Result<FileStat> statW(const std::wstring& w, const std::string& shown) {
    win::UniqueHandle h(openForStat(w, true));
    if (!h) return fail(win::apiError("stat", shown));
    bool ok = false;
    FileStat s = win::statHandle(h.get(), &ok);
    if (!ok) return fail(win::apiError("stat", shown));
    return s;
}

// Opens a regular file by name inside a folder: a link at the name is not followed.
Result<File> openRegularEntry(const File& folder, const std::string& name, DWORD access) {
    const std::wstring path = win::entryPath(folder, name);
    win::UniqueHandle h(openW(path, access, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h) return fail(win::apiError("open", name));
    bool ok = false;
    FileStat st = win::statHandle(h.get(), &ok);
    if (!ok) return fail(win::apiError("open", name));
    if (st.kind != FileKind::Regular) return fail(win::apiError("open", name, ERROR_INVALID_PARAMETER));
    win::rememberPath(h.get(), path);
    return File(win::nativeOf(h.release()));
}

std::string joinChild(const std::string& dir, const std::string& name) {
    if (!dir.empty() && (isPathSeparator(dir.back()) || (dir.size() == 2 && dir[1] == ':'))) return dir + name;
    return dir + "\\" + name;
}

FileStat statFromFind(const WIN32_FIND_DATAW& fd) {
    FileStat s;
    const bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                      (fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK || fd.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    if (link)
        s.kind = FileKind::Link;
    else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        s.kind = FileKind::Directory;
    else if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DEVICE))
        s.kind = FileKind::Regular;
    s.size = s.kind == FileKind::Regular ? (static_cast<int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow : 0;
    s.mode = s.kind == FileKind::Directory ? 0777u : ((fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u);
    const int64_t ticks =
        (static_cast<int64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
    s.modifiedNs = (ticks - win::kEpochTicks) * 100;
    s.onlineOnly = s.kind == FileKind::Regular &&
                   ((fd.dwFileAttributes & win::kOnlineOnlyAttributes) || win::standInOnlineOnly(fd.cFileName));
    return s;
}

// Opens a folder of the walk: held without delete sharing, so that its path
// keeps naming it while it is open. Below the root, a link or a junction at
// the name is opened itself and refused, never followed.
Result<OpenFolderPtr> openWalkFolder(const std::wstring& path, const std::string& shown, bool followLink) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    win::UniqueHandle h(openW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, flags));
    if (!h) return fail(win::apiError("open", shown));
    bool ok = false;
    const FileStat st = win::statHandle(h.get(), &ok);
    if (!ok) return fail(win::apiError("open", shown));
    if (!st.isDirectory()) return fail(win::apiError("open", shown, ERROR_DIRECTORY));
    win::rememberPath(h.get(), path);
    return std::make_shared<const OpenFolder>(OpenFolder{File(win::nativeOf(h.release())), st.identity});
}

// The listing says all the walk needs (kind and size) without opening each
// file, so files that others hold open are listed like the rest.
Result<std::vector<std::pair<std::string, FileStat>>> listEntries(const OpenFolder& folder, const std::string& shown) {
    std::wstring pattern = win::handlePath(handleOf(folder.handle));
    if (pattern.empty()) return fail(win::apiError("open", shown));
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    std::vector<std::pair<std::string, FileStat>> entries;
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
        return fail(win::apiError("open", shown));
    }
    do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") entries.emplace_back(win::toUtf8(n), statFromFind(fd));
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    // UTF-8 byte order: "B" before "a", and by code point beyond ASCII.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

struct BranchFolder {
    OpenFolderPtr open;
    std::string path;
    std::vector<std::pair<std::string, FileStat>> entries;
    size_t next = 0;
};

Status writeAllHandle(HANDLE h, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD n = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 24));
        if (!WriteFile(h, p, chunk, &n, nullptr)) return fail(win::codeError("write", GetLastError()));
        if (n == 0) return fail(std::string("write: no progress"));
        p += n;
        size -= n;
    }
    return {};
}

// Console output as Unicode, the rest as UTF-8 bytes; one writer at a time so
// that lines from several threads never interleave.
SRWLOCK g_outputLock = SRWLOCK_INIT;

Status writeStandard(DWORD which, std::string_view text) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return fail(std::string("write: no such stream"));
    if (text.empty()) return {};
    AcquireSRWLockExclusive(&g_outputLock);
    Status result;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        // Whatever code page the console has (and it stays as the user set it).
        const std::wstring wide = win::toWide(text);
        const wchar_t* p = wide.data();
        size_t left = wide.size();
        while (left > 0) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 8192));
            // Never split a surrogate pair (the folder line's emoji is one).
            if (chunk < left && IS_HIGH_SURROGATE(p[chunk - 1])) --chunk;
            DWORD n = 0;
            if (!WriteConsoleW(h, p, chunk, &n, nullptr) || n == 0) {
                result = fail(win::codeError("write", GetLastError()));
                break;
            }
            p += n;
            left -= n;
        }
    } else {
        result = writeAllHandle(h, text.data(), text.size());
    }
    ReleaseSRWLockExclusive(&g_outputLock);
    return result;
}

}  // namespace

// ---- by path --------------------------------------------------------------

Result<FileStat> statPath(const std::string& path) { return statW(widePath(path), path); }

bool pathExists(const std::string& path) {
    return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool dirExists(const std::string& path) {
    auto st = statPath(path);
    return st && st->isDirectory();
}

bool pathMissing(const std::string& path) {
    if (GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

int64_t fileSizeOrZero(const std::string& path) {
    auto st = statPath(path);
    return st ? st->size : 0;
}

Status makeDirs(const std::string& path, uint32_t) {
    if (path.empty() || dirExists(path)) return {};
    const size_t root = pathRootLength(path);
    for (size_t pos = root;;) {
        const size_t next = path.find_first_of("/\\", pos);
        const std::string part = path.substr(0, next);
        // An existing folder may also answer "access denied" (a drive root, a
        // folder of someone else's that we may still enter); one that is not
        // there was refused.
        const std::wstring w = widePath(part);
        if (part.size() > root && (win::refusedByStandIn(w) || !CreateDirectoryW(w.c_str(), nullptr))) {
            const DWORD err = GetLastError();
            if (err != ERROR_ALREADY_EXISTS && (err != ERROR_ACCESS_DENIED || !dirExists(part)))
                return fail(win::writeError("mkdir", part, w, err));
        }
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    if (!dirExists(path)) return fail(win::apiError("mkdir", path, ERROR_DIRECTORY));
    return {};
}

Status removeFile(const std::string& path) {
    if (!DeleteFileW(widePath(path).c_str())) return fail(win::apiError("remove", path));
    return {};
}

void removeTree(const std::string& path) { win::removeTreeW(widePath(path)); }

Result<File> openForReading(const std::string& path) {
    const std::wstring w = widePath(path);
    return win::adoptOpened(CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr), "open",
                            path, w);
}

Result<File> openForAppending(const std::string& path) {
    const std::wstring w = widePath(path);
    return win::adoptOpened(CreateFileW(w.c_str(), kAppendAccess, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr),
                            "open", path, w);
}

Result<File> openFolder(const std::string& path) {
    // No delete sharing: while it is open, its path keeps naming it (see above).
    const std::wstring w = widePath(path);
    auto f = win::adoptOpened(openW(w, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS),
                              "open", path, w);
    // A drive letter that went with its disk answers "path not found".
    if (!f && f.error().systemCode == ERROR_PATH_NOT_FOUND && diskRemoved(path))
        return fail(win::apiError("open", path, ERROR_NOT_READY));
    if (!f) return f;
    auto st = statFile(*f);
    if (!st) return fail(st.error());
    if (!st->isDirectory()) return fail(win::apiError("open", path, ERROR_DIRECTORY));
    return f;
}

void walkTree(const std::string& root, const WalkFn& fn, const WalkErrorFn& unreadable) {
    auto cannotList = [&](const std::string& folder, const Error& why) {
        if (unreadable) unreadable(folder, why);
    };
    auto st = statPath(root);
    if (!st) {
        fn(WalkEntry{root, nullptr, root, std::nullopt});
        return;
    }
    if (fn(WalkEntry{root, nullptr, root, *st}) != WalkNext::Go || !st->isDirectory()) return;
    auto rootFolder = openWalkFolder(widePath(root), root, true);
    if (!rootFolder) return cannotList(root, rootFolder.error());
    auto rootEntries = listEntries(**rootFolder, root);
    if (!rootEntries) return cannotList(root, rootEntries.error());

    // An explicit stack: a deep tree needs no deep recursion.
    std::vector<BranchFolder> branch;
    branch.push_back(BranchFolder{std::move(*rootFolder), root, std::move(*rootEntries)});
    while (!branch.empty()) {
        BranchFolder& here = branch.back();
        if (here.next == here.entries.size()) {
            branch.pop_back();
            continue;
        }
        const auto& [name, listed] = here.entries[here.next++];
        std::string child = joinChild(here.path, name);
        // A listing tells no file numbers: a folder is opened before it is
        // reported, so that the caller gets its identity.
        FileStat entrySt = listed;
        Result<OpenFolderPtr> sub = fail(std::string());
        if (entrySt.isDirectory()) {
            sub = openWalkFolder(win::entryPath(here.open->handle, name), child, false);
            if (sub) entrySt.identity = (*sub)->identity;
        }
        const WalkNext next = fn(WalkEntry{child, here.open, name, entrySt});
        if (next == WalkNext::Stop) return;
        if (next != WalkNext::Go || !entrySt.isDirectory()) continue;
        if (!sub) {
            cannotList(child, sub.error());
            continue;
        }
        auto entries = listEntries(**sub, child);
        if (!entries) {
            cannotList(child, entries.error());
            continue;
        }
        branch.push_back(BranchFolder{std::move(*sub), std::move(child), std::move(*entries)});
    }
}

// ---- by name inside an open folder -------------------------------------------

Result<std::optional<FileStat>> statEntry(const File& folder, const std::string& name) {
    const std::wstring path = win::entryPath(folder, name);
    win::UniqueHandle h(openForStat(path, false));
    if (!h) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::optional<FileStat>{};
        return fail(win::apiError("lstat", name, err));
    }
    bool ok = false;
    FileStat s = win::statHandle(h.get(), &ok);
    if (!ok) return fail(win::apiError("lstat", name));
    return std::optional<FileStat>{s};
}

Result<File> openEntryForReading(const File& folder, const std::string& name) {
    return openRegularEntry(folder, name, GENERIC_READ);
}

Result<File> openEntryForAppending(const File& folder, const std::string& name) {
    return openRegularEntry(folder, name, kAppendAccess);
}

Result<File> openEntryForTimes(const File& folder, const std::string& name) {
    return openRegularEntry(folder, name, GENERIC_READ | FILE_WRITE_ATTRIBUTES);
}

Result<File> createEntry(const File& folder, const std::string& name, uint32_t mode) {
    const std::wstring path = win::entryPath(folder, name);
    // CREATE_NEW fails on any existing name, a link included.
    DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE h = win::refusedByStandIn(path)
                   ? INVALID_HANDLE_VALUE
                   : openW(path, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, CREATE_NEW, attrs);
    if (h == INVALID_HANDLE_VALUE) return fail(win::writeError("create", name, path, GetLastError()));
    return win::adoptOpened(h, "create", name, path);
}

namespace {

// The target is still open somewhere with delete sharing: a rename with POSIX
// semantics takes its name all the same (Windows 10 1709 and later, NTFS).
bool posixRename(const std::wstring& from, const std::wstring& to) {
    win::UniqueHandle src(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!src) return false;
    const size_t bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;  // FILE_RENAME_FLAG_*
    info->Flags = kReplaceIfExists | kPosixSemantics;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::copy(to.begin(), to.end(), info->FileName);
    constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    return SetFileInformationByHandle(src.get(), kFileRenameInfoEx, info, static_cast<DWORD>(buf.size())) != 0;
}

bool isReadOnly(const std::wstring& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
}

Error renameError(const std::string& fromName, const std::string& toName, DWORD err, const std::wstring& target = {}) {
    return win::renameRefused(fromName, toName, target, err);
}

// A read-only file is one its owner asked Windows to protect: it is not
// replaced (Windows itself refuses that; some file systems would not).
Status moveReplacing(const std::wstring& from, const std::wstring& to, const std::string& fromName,
                     const std::string& toName) {
    if (from.empty() || to.empty()) return fail(renameError(fromName, toName, ERROR_INVALID_NAME));
    if (isReadOnly(to)) return fail(renameError(fromName, toName, ERROR_ACCESS_DENIED));
    if (win::refusedByStandIn(to)) return fail(renameError(fromName, toName, ERROR_ACCESS_DENIED, to));
    const bool moved = whileBusy([&] {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD err = GetLastError();
        if (isBusy(err) && !isReadOnly(to) && posixRename(from, to)) return true;
        SetLastError(err);
        return false;
    });
    if (!moved) return fail(renameError(fromName, toName, GetLastError(), to));
    return {};
}

}  // namespace

Status renameEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                   const std::string& toName) {
    return moveReplacing(win::entryPath(fromFolder, fromName), win::entryPath(toFolder, toName), fromName, toName);
}

Status removeEntry(const File& folder, const std::string& name) {
    const std::wstring path = win::entryPath(folder, name);
    if (path.empty()) return fail(win::apiError("remove", name, ERROR_INVALID_NAME));
    if (!whileBusy([&] { return DeleteFileW(path.c_str()) != 0; })) return fail(win::apiError("remove", name));
    return {};
}

Status replaceEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                    const std::string& toName, const std::string& asideName) {
    const std::wstring from = win::entryPath(fromFolder, fromName);
    const std::wstring to = win::entryPath(toFolder, toName);
    const std::wstring aside = win::entryPath(fromFolder, asideName);
    if (from.empty() || to.empty() || aside.empty()) return fail(renameError(fromName, toName, ERROR_INVALID_NAME));
    if (isReadOnly(to)) return fail(renameError(fromName, toName, ERROR_ACCESS_DENIED));
    if (win::refusedByStandIn(to)) return fail(renameError(fromName, toName, ERROR_ACCESS_DENIED, to));
    // The replaced file goes aside first: without a backup name, a failure half
    // way would leave no file at `to` and the original deleted. (Replacing also
    // needs `to` not open without delete sharing; the caller has closed it.)
    const bool replaced =
        whileBusy([&] { return ReplaceFileW(to.c_str(), from.c_str(), aside.c_str(), 0, nullptr, nullptr) != 0; });
    if (replaced) return {};
    const DWORD err = GetLastError();
    // Set aside, and the result could not take its name: the original goes back.
    if (err == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        (void)whileBusy([&] { return MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0; });
    return fail(renameError(fromName, toName, err, to));
}

Status renameAsNewEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                        const std::string& toName) {
    const std::wstring to = win::entryPath(toFolder, toName);
    if (auto moved = moveReplacing(win::entryPath(fromFolder, fromName), to, fromName, toName); !moved) return moved;
    // A moved file keeps its ACL, here the work folder's (only this user). An
    // empty, unprotected DACL makes it the ACL that the folder hands down. A
    // volume that keeps no ACLs (FAT, exFAT) has nothing to hand down.
    DWORD volumeFlags = 0;
    if (GetVolumeInformationByHandleW(handleOf(toFolder), nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) &&
        !(volumeFlags & FILE_PERSISTENT_ACLS))
        return {};
    ACL empty{};
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return fail(win::apiError("setacl", toName));
    const DWORD err = SetNamedSecurityInfoW(const_cast<wchar_t*>(to.c_str()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, &empty, nullptr);
    if (err != ERROR_SUCCESS) return fail(win::apiError("setacl", toName, err));
    return {};
}

Result<bool> linkEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                       const std::string& toName) {
    const std::wstring from = win::entryPath(fromFolder, fromName);
    const std::wstring to = win::entryPath(toFolder, toName);
    if (from.empty() || to.empty()) return fail(win::apiError("link", toName, ERROR_INVALID_NAME));
    if (win::answeringAsFat()) return false;  // FAT keeps one name per file
    if (!win::hardLinkRefusedByStandIn() && CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return true;
    const DWORD err = GetLastError();
    // FAT and exFAT answer ERROR_INVALID_FUNCTION, shares ERROR_NOT_SUPPORTED,
    // and a sync client's placeholder (OneDrive's), which by default takes no
    // second name, ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS.
    if (err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED || err == ERROR_NOT_SAME_DEVICE ||
        err == ERROR_TOO_MANY_LINKS || err == kErrorCloudFileIncompatibleHardLinks)
        return false;
    return fail(win::apiError("link", toName, err));
}

// ---- open files -------------------------------------------------------------

Result<FileStat> statFile(const File& f) {
    bool ok = false;
    FileStat s = win::statHandle(handleOf(f), &ok);
    if (!ok) return fail(win::codeError("fstat", GetLastError()));
    return s;
}

std::optional<int64_t> birthTimeNs(const File& f) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handleOf(f), FileBasicInfo, &basic, sizeof basic)) return std::nullopt;
    // Some file systems (and Wine) keep no creation time and answer 0.
    if (basic.CreationTime.QuadPart <= 0) return std::nullopt;
    constexpr int64_t kEpochIn100Ns = 116444736000000000;  // 1601-01-01 to 1970-01-01
    return (basic.CreationTime.QuadPart - kEpochIn100Ns) * 100;
}

Result<File> duplicateHandle(const File& f) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handleOf(f), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return fail(win::codeError("dup", GetLastError()));
    win::rememberSamePath(handleOf(f), copy);
    return File(win::nativeOf(copy));
}

Result<size_t> readAt(const File& f, int64_t offset, void* data, size_t size) {
    win::readByStandIn(handleOf(f));
    auto* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        OVERLAPPED at{};
        const uint64_t pos = static_cast<uint64_t>(offset) + got;
        at.Offset = static_cast<DWORD>(pos);
        at.OffsetHigh = static_cast<DWORD>(pos >> 32);
        DWORD n = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - got, 1u << 24));
        if (!ReadFile(handleOf(f), p + got, chunk, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return fail(win::codeError("read", GetLastError()));
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

Status writeAll(const File& f, const void* data, size_t size) { return writeAllHandle(handleOf(f), data, size); }

Status setMode(const File& f, uint32_t mode) {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(handleOf(f), FileBasicInfo, &info, sizeof info))
        return fail(win::codeError("chmod", GetLastError()));
    DWORD attrs = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!(mode & 0200)) attrs |= FILE_ATTRIBUTE_READONLY;
    info.FileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handleOf(f), FileBasicInfo, &info, sizeof info))
        return fail(win::codeError("chmod", GetLastError()));
    return {};
}

Status syncFile(const File& f) {
    if (!FlushFileBuffers(handleOf(f))) return fail(win::codeError("fsync", GetLastError()));
    return {};
}

Status closeFile(File& f) {
    win::forgetPath(handleOf(f));
    if (!CloseHandle(reinterpret_cast<HANDLE>(f.release()))) return fail(win::codeError("close", GetLastError()));
    return {};
}

// The access list and streams of a replaced file go with replaceEntry
// (ReplaceFileW), and so does its creation time, but among what it keeps its
// documentation names no attributes: those are given here, with the creation
// time for the implementations that do not carry it.
Status copyExtendedAttributes(const File& from, const File& to) {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(handleOf(from), FileBasicInfo, &info, sizeof info))
        return fail(win::codeError("getattr", GetLastError()));
    FILE_BASIC_INFO set{};  // zero: left as it is
    set.CreationTime = info.CreationTime;
    set.FileAttributes = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!SetFileInformationByHandle(handleOf(to), FileBasicInfo, &set, sizeof set))
        return fail(win::codeError("setattr", GetLastError()));
    return {};
}
Status setOwner(const File&, const FileStat&) { return {}; }

Status setModifiedTime(const File& f, int64_t modifiedNs) {
    FILE_BASIC_INFO info{};
    // Zero leaves a time as it is; once set on this handle, later writes through
    // it no longer move the last-write time.
    const int64_t ticks = modifiedNs / 100 + win::kEpochTicks;
    info.LastWriteTime.QuadPart = ticks;
    if (!SetFileInformationByHandle(handleOf(f), FileBasicInfo, &info, sizeof info))
        return fail(win::codeError("utimens", GetLastError()));
    return {};
}

Status copyTimes(const File& from, const File& to) {
    FILETIME accessed{}, written{};
    if (!GetFileTime(handleOf(from), nullptr, &accessed, &written))
        return fail(win::codeError("fstat", GetLastError()));
    if (!SetFileTime(handleOf(to), nullptr, &accessed, &written))
        return fail(win::codeError("utimens", GetLastError()));
    return {};
}

namespace {
// One byte far past any real end, so that the lock never keeps anyone from reading.
OVERLAPPED lockedByte() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFF0u;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}
}  // namespace

void FileLock::release() {
    if (h_ == kNoHandle) return;
    OVERLAPPED at = lockedByte();
    UnlockFileEx(reinterpret_cast<HANDLE>(std::exchange(h_, kNoHandle)), 0, 1, 0, &at);
}

Result<std::optional<FileLock>> tryLockExclusive(const File& f) {
    OVERLAPPED at = lockedByte();
    if (LockFileEx(handleOf(f), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return FileLock(f.native());
    DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::nullopt;
    return fail(win::codeError("lock", err));
}

SystemFault systemFault(const Error& e) {
    switch (static_cast<DWORD>(e.systemCode)) {
        case 0: return SystemFault::None;
        case ERROR_WRITE_PROTECT: return SystemFault::ReadOnly;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD: return SystemFault::Denied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return SystemFault::NoSpace;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return SystemFault::Missing;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return SystemFault::Busy;
        // A drive without its medium, a device unplugged, a handle whose
        // volume went away (or came back as another).
        case ERROR_NOT_READY:
        case ERROR_NO_MEDIA_IN_DRIVE:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case kErrorNoSuchDevice:
        case ERROR_FILE_INVALID: return SystemFault::DiskGone;
        case ERROR_MEDIA_CHANGED: return SystemFault::DiskChanged;
        default: return SystemFault::Other;
    }
}

Status writeStandardOutput(std::string_view text) { return writeStandard(STD_OUTPUT_HANDLE, text); }
Status writeStandardError(std::string_view text) { return writeStandard(STD_ERROR_HANDLE, text); }

// The volume of the folder's own final path: a folder reached through a
// mounted folder or a junction counts on the volume that really holds it.
Result<DiskSpace> diskSpaceOf(const File& folder) {
    std::wstring dir = win::finalPath(win::handleOf(folder));
    if (dir.empty()) return fail(win::apiError("GetFinalPathNameByHandleW", ""));
    if (dir.back() != L'\\') dir += L'\\';
    ULARGE_INTEGER available{}, total{};
    if (!GetDiskFreeSpaceExW(dir.c_str(), &available, &total, nullptr))
        return fail(win::apiError("GetDiskFreeSpaceExW", win::toUtf8(dir)));
    return DiskSpace{static_cast<int64_t>(available.QuadPart), static_cast<int64_t>(total.QuadPart)};
}

}  // namespace glimsor
