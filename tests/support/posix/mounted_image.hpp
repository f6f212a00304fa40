#pragma once
// Disk images of the file systems photos come on (FAT, exFAT, NTFS), made
// and mounted through FUSE as a user's stick would be. Needs root.
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct Disk {
    const char* name;
    std::vector<std::string> format;  // the command that makes the file system in the image named after it
    const char* mount;                // the FUSE program that mounts it
    bool needsLoop;                   // mounts a block device only
};

[[maybe_unused]] inline void PrintTo(const Disk& d, std::ostream* os) { *os << d.name; }
[[maybe_unused]] inline void PrintTo(const Disk* d, std::ostream* os) { *os << (d ? d->name : "none"); }

inline const Disk kFatDisk{"FAT", {"mkfs.fat"}, "fusefat", false};
inline const Disk kExfatDisk{"exFAT", {"mkfs.exfat"}, "mount.exfat-fuse", true};
inline const Disk kNtfsDisk{"NTFS", {"mkntfs", "--force", "--quiet", "--fast"}, "ntfs-3g", false};

// An image of `disk` mounted at a fresh folder; unmounted and removed on every
// path out, whatever the test found. fusefat is mounted without cached
// attributes: a stat then shows what it holds itself, not what the kernel last
// saw (it re-dates a renamed file behind the cache).
class MountedImage {
public:
    MountedImage(const Disk& disk, const std::string& under);
    ~MountedImage();
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    const std::string& path() const { return at_; }
    std::string skipReason;  // why it is not mounted; empty once it is

private:
    std::string mount(const Disk& disk);
    bool isMountPoint() const;

    std::string image_, at_, loop_;
    bool mounted_ = false;
};

}  // namespace testing_support
