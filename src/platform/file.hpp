#pragma once
// An open file or folder, and what the system says about a file. Both are the
// same on every system; each platform layer fills them in its own way.
#include <cstdint>
#include <optional>
#include <utility>

namespace glimsor {

// The system's handle: a descriptor on POSIX, a HANDLE on Windows; -1 is "none" on both.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// Owns an open file or folder and closes it on every path. Errors on close are
// not reported here; `closeFile` reports them where they matter.
class File {
public:
    File() = default;
    explicit File(NativeHandle h) : h_(h) {}
    File(File&& o) noexcept : h_(std::exchange(o.h_, kNoHandle)) {}
    File& operator=(File&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, kNoHandle);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { reset(); }

    explicit operator bool() const { return h_ != kNoHandle; }
    NativeHandle native() const { return h_; }
    NativeHandle release() { return std::exchange(h_, kNoHandle); }
    void reset(NativeHandle h = kNoHandle);  // closes the current handle, if any

private:
    NativeHandle h_ = kNoHandle;
};

enum class FileKind { Regular, Directory, Link, Other };

// Equal identities: one and the same file, under whatever names.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t index = 0;
    uint64_t high = 0;  // the upper half of a 128-bit file number (ReFS); 0 elsewhere
    bool operator==(const FileIdentity&) const = default;
};

struct FileOwner {
    uint32_t user = 0;
    uint32_t group = 0;
};

struct FileStat {
    FileKind kind = FileKind::Other;
    int64_t size = 0;
    // Permission bits (07777). Where the system has no such bits, 0444 for a
    // read-only file and 0666 otherwise.
    uint32_t mode = 0;
    int64_t modifiedNs = 0;  // last change of the contents, nanoseconds since the epoch
    uint64_t links = 1;      // names the file has (hard links); 1 where a listing does not say
    // Last change of the file's record (contents, size, names, permissions),
    // as the system keeps it: unlike modifiedNs, no program can set it back.
    int64_t changedNs = 0;
    FileIdentity identity;
    std::optional<FileOwner> owner;  // none where files carry no owner ids
    // Its contents are not on this machine (a cloud file that is online only):
    // reading them, on Windows for some even opening them, downloads them.
    bool onlineOnly = false;
    // Its volume numbers a file by where its entry is (FAT, exFAT): a move to
    // another folder gives it another identity.
    bool identityFollowsEntry = false;

    bool isRegular() const { return kind == FileKind::Regular; }
    bool isDirectory() const { return kind == FileKind::Directory; }
};

}  // namespace glimsor
