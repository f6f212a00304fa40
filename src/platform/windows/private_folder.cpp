// Private folders on Windows: made with an access list that admits only the
// current user, and held open for their whole life. That handle is the lock:
// a sweeping instance opens a candidate without any sharing, which fails
// while a live instance holds it, and succeeds on a folder whose process has
// died (the system closed its handles). One that is let go between uses (on a
// disk the user takes out) holds no handle then; its mark names the process
// that made it instead, and a sweep removes it only once that process has
// ended.
#include "platform/private_folder.hpp"

// windows.h (through handles.hpp) before the headers that depend on it.
#include "platform/windows/handles.hpp"

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/folder_mark.hpp"
#include "platform/windows/volume_security.hpp"
#include "platform/windows/write_refusal.hpp"

namespace glimsor {

namespace win {

namespace {
std::atomic<bool> g_answerAsFat = false;
}  // namespace

void answerAsFatVolumes(bool on) { g_answerAsFat = on; }
bool answeringAsFat() { return g_answerAsFat; }

bool volumeKeepsAcls(HANDLE h) {
    if (g_answerAsFat) return false;
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return true;
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

std::vector<unsigned char> ownerSid(HANDLE h) {
    if (g_answerAsFat) {
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone = nullptr;
        if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return {};
        auto* p = static_cast<unsigned char*>(everyone);
        std::vector<unsigned char> sid(p, p + GetLengthSid(everyone));
        FreeSid(everyone);
        return sid;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
            ERROR_SUCCESS ||
        !owner || !IsValidSid(owner)) {
        if (sd) LocalFree(sd);
        return {};
    }
    auto* p = static_cast<unsigned char*>(owner);
    std::vector<unsigned char> sid(p, p + GetLengthSid(owner));
    LocalFree(sd);
    return sid;
}

}  // namespace win

namespace {

constexpr size_t kRandomChars = 6;
// The mark's record: the folder is held by its maker's handle, or (let go
// between uses) made by the process it names.
constexpr const char* kHeldRecord = "lock handle";
constexpr std::string_view kMakerRecord = "lock process ";

std::string randomSuffix() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomChars] = {};
    if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        // Practically never; the name only has to be new, and CreateDirectory checks that.
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u + GetTickCount() + ++counter;
        for (auto& b : bytes) b = static_cast<unsigned char>(seed >>= 3);
    }
    std::string s;
    for (unsigned char b : bytes) s += kAlphabet[b % (sizeof kAlphabet - 1)];
    return s;
}

// The machine, the process id and when the process started: no other process,
// here or on another machine that sees the disk, passes for this one.
std::string processRecord(DWORD pid, const FILETIME& started) {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(computer, &size)) computer[0] = L'\0';
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " %lu %lu.%lu", static_cast<unsigned long>(pid),
                  static_cast<unsigned long>(started.dwHighDateTime),
                  static_cast<unsigned long>(started.dwLowDateTime));
    std::string name = win::toUtf8(computer);
    for (char& c : name)
        if (c == ' ') c = '_';
    return name + numbers;
}

const std::string& thisProcessRecord() {
    static const std::string record = [] {
        FILETIME started{}, exited{}, kernel{}, user{};
        GetProcessTimes(GetCurrentProcess(), &started, &exited, &kernel, &user);
        return processRecord(GetCurrentProcessId(), started);
    }();
    return record;
}

// True only when `record` names a process of this machine that has ended: no
// process has its id, or the one that has it started at another time. False
// wherever that cannot be told (another machine's, no right to ask).
bool recordedProcessEnded(const std::string& record) {
    const size_t space = record.find(' ');
    if (space == std::string::npos) return false;
    unsigned long pid = 0, high = 0, low = 0;
    if (std::sscanf(record.c_str() + space, " %lu %lu.%lu", &pid, &high, &low) != 3) return false;
    const FILETIME recorded{static_cast<DWORD>(low), static_cast<DWORD>(high)};
    if (processRecord(static_cast<DWORD>(pid), recorded) != record) return false;  // another machine's
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    FILETIME started{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &started, &exited, &kernel, &user)) return false;
    if (CompareFileTime(&started, &recorded) != 0) return true;
    DWORD code = 0;
    return GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE;
}

std::string markRecord(bool letGoBetweenUses) {
    return letGoBetweenUses ? std::string(kMakerRecord) + thisProcessRecord() : std::string(kHeldRecord);
}

std::optional<FileIdentity> identityOf(HANDLE h) {
    bool ok = false;
    const FileStat st = win::statHandle(h, &ok);
    if (!ok) return std::nullopt;
    return st.identity;
}

// Whether the marked folder held by this sweep is one that a run left when it ended.
bool abandonedMark(const std::optional<std::string>& record) {
    if (!record) return false;
    if (*record == kHeldRecord) return true;  // the sweep could claim it: nobody holds it
    return record->starts_with(kMakerRecord) && recordedProcessEnded(record->substr(kMakerRecord.size()));
}

// The SID that new objects of this process get as their owner (the user, or
// the Administrators group for an elevated administrator), and the user's SID.
struct TokenSids {
    std::vector<unsigned char> owner, user;
};

const TokenSids& tokenSids() {
    static const TokenSids sids = [] {
        TokenSids s;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return s;
        auto query = [&](TOKEN_INFORMATION_CLASS cls) {
            DWORD size = 0;
            GetTokenInformation(token, cls, nullptr, 0, &size);
            std::vector<unsigned char> buf(size);
            if (size == 0 || !GetTokenInformation(token, cls, buf.data(), size, &size))
                return std::vector<unsigned char>{};
            PSID sid = cls == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner
                                         : reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
            auto* p = static_cast<unsigned char*>(sid);
            return std::vector<unsigned char>(p, p + GetLengthSid(sid));
        };
        s.owner = query(TokenOwner);
        s.user = query(TokenUser);
        CloseHandle(token);
        return s;
    }();
    return sids;
}

// Whether the folder `h` is this user's. A volume that keeps no access lists
// tells nothing by its owners (and a FAT volume has no security anyway). One
// that keeps them must name this user, or the owner it gave `madeHere`, a
// folder this process made on it (a network share answers with the owner as
// the server records it).
bool ownedByUs(HANDLE h, const std::vector<unsigned char>& madeHere = {}) {
    if (!win::volumeKeepsAcls(h)) return true;
    std::vector<unsigned char> owner = win::ownerSid(h);
    if (owner.empty()) return false;
    const TokenSids& us = tokenSids();
    auto same = [&](const std::vector<unsigned char>& sid) {
        return !sid.empty() && EqualSid(owner.data(), const_cast<unsigned char*>(sid.data()));
    };
    return same(us.owner) || same(us.user) || same(madeHere);
}

// Full control for the current user only, inherited by everything inside;
// nothing inherited from the parent.
struct PrivateSecurity {
    SECURITY_ATTRIBUTES attrs{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    PSECURITY_DESCRIPTOR sd = nullptr;
    PrivateSecurity() {
        const TokenSids& us = tokenSids();
        if (us.user.empty()) return;
        wchar_t* sidText = nullptr;
        if (!ConvertSidToStringSidW(const_cast<unsigned char*>(us.user.data()), &sidText)) return;
        std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sidText + L")";
        LocalFree(sidText);
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
            attrs.lpSecurityDescriptor = sd;
    }
    ~PrivateSecurity() {
        if (sd) LocalFree(sd);
    }
};

// Held by the instance that owns the folder: others may look in and work in
// it, and no sweep can claim it. Deletion is shared, so that the user can
// still move or rename the folder that holds it (an undo folder lives as long
// as the window); the handle keeps naming it wherever it goes. (No delete
// access of its own: a handle with it would keep everyone who does not share
// deletion out, a tool starting in the folder included.)
HANDLE holdFolder(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Opened without any sharing: fails while anyone else has it open.
HANDLE claimFolder(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | DELETE | READ_CONTROL | SYNCHRONIZE,
                       0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A handle of the folder's own on `parent`, which shares deletion: a copy of
// the caller's would share only what the caller's does, and would keep the
// photos' folder from being moved for as long as the private folder lives.
HANDLE holdParent(HANDLE parent) {
    HANDLE h = ReOpenFile(parent, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS);
    if (h != INVALID_HANDLE_VALUE) return h;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), parent, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

bool isRealFolder(HANDLE h) {
    bool ok = false;
    FileStat st = win::statHandle(h, &ok);
    return ok && st.isDirectory();
}

// The folder's mark, read through the folder's handle.
std::optional<std::string> markOf(HANDLE h) {
    File borrowed(win::nativeOf(h));
    auto record = readFolderMark(borrowed);
    borrowed.release();
    return record;
}

// Empties the folder held by `h` at `path`, its mark last (what a failed
// removal leaves keeps its mark, so a later sweep can finish it), and removes
// it through the handle when `h` may delete. The names come through the handle
// too: listing by path would open the folder again, which its holder (sharing
// nothing) does not allow.
void removeHeld(HANDLE h, const std::wstring& path) {
    std::vector<std::wstring> names;
    alignas(8) unsigned char buf[16384];
    FILE_INFO_BY_HANDLE_CLASS cls = FileFullDirectoryRestartInfo;
    const std::wstring mark = win::toWide(kFolderMarkName);
    while (GetFileInformationByHandleEx(h, cls, buf, sizeof buf)) {
        cls = FileFullDirectoryInfo;
        for (size_t at = 0;;) {
            auto* e = reinterpret_cast<FILE_FULL_DIR_INFO*>(buf + at);
            std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L".." && name != mark) names.push_back(std::move(name));
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
    for (const auto& n : names) win::removeTreeW(path + L"\\" + n);
    win::removeTreeW(path + L"\\" + mark);
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
}

// Marks the folder at `path` again with `record`, where it is still there.
void restoreMark(const std::wstring& path, const std::string& record) {
    win::UniqueHandle h(holdFolder(path));
    if (!h) return;
    File borrowed(win::nativeOf(h.get()));
    auto mark = createFolderMark(borrowed);
    borrowed.release();
    if (mark) (void)finishFolderMark(*mark, record);
}

std::string joinShown(const std::string& parentPath, const std::string& name) {
    if (parentPath.empty() || parentPath.back() == '\\' || parentPath.back() == '/') return parentPath + name;
    return parentPath + "\\" + name;
}

}  // namespace

Result<PrivateFolder> PrivateFolder::create(const File& parent, const std::string& parentPath,
                                            const std::string& prefix, bool letGoBetweenUses) {
    HANDLE copy = holdParent(win::handleOf(parent));
    if (!copy) return fail(win::apiError("open", parentPath));
    win::rememberSamePath(win::handleOf(parent), copy);
    File parentCopy(win::nativeOf(copy));
    PrivateSecurity security;
    int races = 0;
    for (int taken = 0; taken < 100;) {
        const std::string name = prefix + randomSuffix();
        const std::string shown = joinShown(parentPath, name);
        const std::wstring path = win::entryPath(parentCopy, name);
        if (win::refusedByStandIn(path) || !CreateDirectoryW(path.c_str(), &security.attrs)) {
            DWORD err = GetLastError();
            if (err != ERROR_ALREADY_EXISTS) return fail(win::writeError("mkdir", shown, path, err));
            ++taken;
            continue;
        }
        // A name starting with a dot is hidden on POSIX; the same here.
        if (prefix.starts_with('.'))
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        // A sweeping instance may hold it for a moment (it finds no mark and
        // lets go); held longer, the folder goes and a new name is drawn.
        win::UniqueHandle self(holdFolder(path));
        for (int tries = 0; !self && GetLastError() == ERROR_SHARING_VIOLATION && tries < 10; ++tries) {
            Sleep(2);
            self.reset(holdFolder(path));
        }
        if (!self) {
            RemoveDirectoryW(path.c_str());  // only an empty folder goes
        } else if (isRealFolder(self.get())) {
            // Named by this path from now on, whatever the system can tell of the handle.
            win::rememberPath(self.get(), path);
            File borrowed(win::nativeOf(self.get()));
            auto mark = createFolderMark(borrowed);
            borrowed.release();
            const std::wstring markPath = path + L"\\" + win::toWide(kFolderMarkName);
            // Goes only if it is empty but for the mark: a folder of someone
            // else's that took the name keeps whatever it holds.
            auto discard = [&] {
                if (mark) {
                    mark->reset();
                    DeleteFileW(markPath.c_str());
                }
                win::forgetPath(self.get());
                self.reset();
                RemoveDirectoryW(path.c_str());
            };
            if (!mark) {
                discard();
                return fail(Error::wrap(shown + ": " + mark.error().text, mark.error()));
            }
            // The folder has the owner the volume gives what this process
            // makes in it: its user's, or on a share the server's owner.
            if (ownedByUs(self.get(), win::ownerSid(win::handleOf(*mark)))) {
                if (auto done = finishFolderMark(*mark, markRecord(letGoBetweenUses)); !done) {
                    discard();
                    return fail(done.error());
                }
                const auto selfId = identityOf(self.get()), parentId = identityOf(win::handleOf(parentCopy));
                PrivateFolder f;
                f.parent_ = std::move(parentCopy);
                f.self_ = File(win::nativeOf(self.release()));
                f.name_ = name;
                f.path_ = shown;
                f.parentPath_ = parentPath;
                f.parentId_ = parentId.value_or(FileIdentity{});
                f.selfId_ = selfId.value_or(FileIdentity{});
                // One that cannot be told again by its IDs is held after all.
                f.letGo_ = letGoBetweenUses && selfId && parentId;
                return f;
            }
            discard();
        }
        if (++races == 5) return fail(win::apiError("lock", shown, ERROR_SHARING_VIOLATION));
    }
    return fail(win::apiError("mkdir", joinShown(parentPath, prefix + "XXXXXX"), ERROR_ALREADY_EXISTS));
}

void PrivateFolder::remove() {
    // Let go, it goes only where it is still the one made; a disk taken out keeps it.
    if (!self_ && (!letGo_ || !takeBack())) {
        letGo_ = false;
        return;
    }
    const std::wstring path = win::handlePath(win::handleOf(self_));
    const std::wstring mark = win::toWide(kFolderMarkName);
    const std::optional<std::string> record = markOf(win::handleOf(self_));
    win::removeContentsW(path, mark);
    win::removeTreeW(path + L"\\" + mark);
    // Only now may it go: a sweeper that gets in between finds it empty.
    self_.reset();
    // One that cannot go gets its mark back: without one, no sweep would ever remove it.
    if (!RemoveDirectoryW(path.c_str()) && record) restoreMark(path, *record);
    parent_.reset();
    name_.clear();
    path_.clear();
    parentPath_.clear();
    letGo_ = false;
}

void PrivateFolder::letGo() {
    if (!letGo_) return;
    self_.reset();
    parent_.reset();
}

Status PrivateFolder::takeBack() {
    if (self_ || !letGo_) return {};
    auto parent = openFolder(parentPath_);
    if (!parent) return fail(parent.error());
    auto parentSt = statFile(*parent);
    if (!parentSt) return fail(parentSt.error());
    if (parentSt->identity.device != parentId_.device)
        return fail(win::apiError("open", parentPath_, ERROR_MEDIA_CHANGED));
    if (parentSt->identity != parentId_) return fail(win::apiError("open", parentPath_, ERROR_PATH_NOT_FOUND));
    HANDLE copy = holdParent(win::handleOf(*parent));
    if (!copy) return fail(win::apiError("open", parentPath_));
    win::rememberSamePath(win::handleOf(*parent), copy);
    File parentCopy(win::nativeOf(copy));
    const std::wstring path = win::entryPath(parentCopy, name_);
    win::UniqueHandle self(holdFolder(path));
    if (!self) return fail(win::apiError("open", path_));
    bool ok = false;
    const FileStat st = win::statHandle(self.get(), &ok);
    if (!ok) return fail(win::apiError("open", path_));
    if (!st.isDirectory() || st.identity != selfId_) return fail(win::apiError("open", path_, ERROR_PATH_NOT_FOUND));
    win::rememberPath(self.get(), path);
    parent_ = std::move(parentCopy);
    self_ = File(win::nativeOf(self.release()));
    return {};
}

Result<File> openOwnFolder(const File& parent, const std::string& parentPath, const std::string& name) {
    const std::string shown = joinShown(parentPath, name);
    const std::wstring path = win::entryPath(parent, name);
    if (path.empty()) return fail(win::apiError("open", shown, ERROR_INVALID_NAME));
    win::UniqueHandle h(holdFolder(path));
    if (!h) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return fail(win::apiError("open", shown));
        PrivateSecurity security;
        if (win::refusedByStandIn(path) || !CreateDirectoryW(path.c_str(), &security.attrs)) {
            // Only "already exists" says that something is there; a refusal says nothing of it.
            const DWORD err = GetLastError();
            if (err != ERROR_ALREADY_EXISTS) return fail(win::writeError("mkdir", shown, path, err));
        } else if (name.starts_with('.')) {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        }
        h.reset(holdFolder(path));
        if (!h) return fail(win::apiError("open", shown));
    }
    // Opened as it is (a junction as a junction): a link planted at the name leads nowhere.
    if (!isRealFolder(h.get()) || win::isNameLink(h.get())) return fail(win::apiError("open", shown, ERROR_DIRECTORY));
    if (!ownedByUs(h.get())) return fail(win::apiError("open", shown, ERROR_ACCESS_DENIED));
    return win::adoptOpened(h.release(), "open", shown, path);
}

bool isPrivateFolderEntry(const File& parent, const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kRandomChars || !name.starts_with(prefix)) return false;
    const std::wstring folder = win::entryPath(parent, name);
    if (folder.empty()) return false;
    const DWORD attrs = GetFileAttributesW((folder + L"\\" + win::toWide(kFolderMarkName)).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_ACCESS_DENIED;
    return (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

void removeAbandonedFolders(const File& parent, const std::string& prefix, const PrivateFolder* madeHere,
                            const SpareFolderFn& spare) {
    const std::vector<unsigned char> madeOwner =
        madeHere && *madeHere ? win::ownerSid(win::handleOf(madeHere->handle())) : std::vector<unsigned char>{};
    const std::wstring pattern = win::entryPath(parent, prefix + "*");
    if (pattern.empty()) return;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> names;
    do {
        std::string name = win::toUtf8(fd.cFileName);
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            name.size() == prefix.size() + kRandomChars && name.starts_with(prefix))
            names.push_back(std::move(name));
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    for (const auto& name : names) {
        if (spare && spare(name)) continue;
        const std::wstring path = win::entryPath(parent, name);
        win::UniqueHandle h(claimFolder(path));
        const win::PathOfHandle named(h.get(), path);
        // Held by a live instance, not this program's, or not this user's.
        if (!h || !isRealFolder(h.get()) || !abandonedMark(markOf(h.get())) || !ownedByUs(h.get(), madeOwner)) continue;
        removeHeld(h.get(), path);
    }
}

}  // namespace glimsor
