// Private folders on Windows: made with an access list that admits only the
// current user, and held open without delete sharing for their whole life.
// That handle is the lock: a sweeping instance opens a candidate without any
// sharing, which fails while a live instance holds it, and succeeds on a
// folder whose process has died (the system closed its handles).
#include "platform/private_folder.hpp"

// windows.h (through handles.hpp) before the headers that depend on it.
#include "platform/windows/handles.hpp"

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <vector>

namespace glimsor {

namespace {

constexpr size_t kRandomChars = 6;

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

bool ownedByUs(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
        ERROR_SUCCESS)
        return false;
    const TokenSids& us = tokenSids();
    auto same = [&](const std::vector<unsigned char>& sid) {
        return !sid.empty() && EqualSid(owner, const_cast<unsigned char*>(sid.data()));
    };
    bool ours = same(us.owner) || same(us.user);
    LocalFree(sd);
    return ours;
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
// it, never remove or rename it. (No delete access of its own: a handle with
// it would keep everyone who does not share deletion out, a tool starting in
// the folder included.)
HANDLE holdFolder(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Opened without any sharing: fails while anyone else has it open.
HANDLE claimFolder(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | DELETE | READ_CONTROL | SYNCHRONIZE,
                       0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isOwnRealFolder(HANDLE h) {
    bool ok = false;
    FileStat st = win::statHandle(h, &ok);
    return ok && st.isDirectory() && ownedByUs(h);
}

// Empties the folder held by `h` at `path` and removes it through the handle.
// The names come through the handle too: listing by path would open the
// folder again, which its holder (sharing nothing) does not allow.
void removeHeld(HANDLE h, const std::wstring& path) {
    std::vector<std::wstring> names;
    alignas(8) unsigned char buf[16384];
    FILE_INFO_BY_HANDLE_CLASS cls = FileFullDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(h, cls, buf, sizeof buf)) {
        cls = FileFullDirectoryInfo;
        for (size_t at = 0;;) {
            auto* e = reinterpret_cast<FILE_FULL_DIR_INFO*>(buf + at);
            std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(std::move(name));
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
    for (const auto& n : names) win::removeTreeW(path + L"\\" + n);
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
}

std::string joinShown(const std::string& parentPath, const std::string& name) {
    if (parentPath.empty() || parentPath.back() == '\\' || parentPath.back() == '/') return parentPath + name;
    return parentPath + "\\" + name;
}

}  // namespace

Result<PrivateFolder> PrivateFolder::create(const File& parent, const std::string& parentPath,
                                            const std::string& prefix) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), win::handleOf(parent), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return fail(win::apiError("open", parentPath));
    File parentCopy(win::nativeOf(copy));
    PrivateSecurity security;
    int races = 0;
    for (int taken = 0; taken < 100;) {
        const std::string name = prefix + randomSuffix();
        const std::string shown = joinShown(parentPath, name);
        const std::wstring path = win::entryPath(parentCopy, name);
        if (!CreateDirectoryW(path.c_str(), &security.attrs)) {
            DWORD err = GetLastError();
            if (err != ERROR_ALREADY_EXISTS) return fail(win::apiError("mkdir", shown, err));
            ++taken;
            continue;
        }
        // A name starting with a dot is hidden on POSIX; the same here.
        if (prefix.starts_with('.'))
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        // A sweeping instance may hold it (it then removes it): draw a new name.
        win::UniqueHandle self(holdFolder(path));
        if (self && isOwnRealFolder(self.get())) {
            PrivateFolder f;
            f.parent_ = std::move(parentCopy);
            f.self_ = File(win::nativeOf(self.release()));
            f.name_ = name;
            f.path_ = shown;
            return f;
        }
        if (++races == 5) return fail(win::apiError("lock", shown, ERROR_SHARING_VIOLATION));
    }
    return fail(win::apiError("mkdir", joinShown(parentPath, prefix + "XXXXXX"), ERROR_ALREADY_EXISTS));
}

void PrivateFolder::remove() {
    if (!self_) return;
    const std::wstring path = win::finalPath(win::handleOf(self_));
    win::removeContentsW(path);
    // Only now may it go: a sweeper that gets in between finds it empty.
    self_.reset();
    RemoveDirectoryW(path.c_str());
    parent_.reset();
    name_.clear();
    path_.clear();
}

void removeAbandonedFolders(const File& parent, const std::string& prefix) {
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
        const std::wstring path = win::entryPath(parent, name);
        win::UniqueHandle h(claimFolder(path));
        if (!h || !isOwnRealFolder(h.get())) continue;  // held by a live instance, or not ours
        removeHeld(h.get(), path);
    }
}

}  // namespace glimsor
