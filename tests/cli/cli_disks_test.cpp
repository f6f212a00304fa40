// Photos on the disks they come on: FAT (camera cards, USB sticks), exFAT and
// NTFS, each an image mounted through FUSE as a user's stick would be. These
// file systems keep no owners and no permission bits of their own, so the
// private work folder runs on what they still give. Needs root (mounting).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>

#include "cli/cli_test_support.hpp"
#include "support/abandoned_folder.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace cli_test;

namespace {

bool runs(const std::vector<std::string>& argv) { return runProgram(argv).exitedWith(0); }

bool installed(const std::string& program) {
    return runs(
        {"sh", "-c", "command -v \"$0\" >/dev/null || test -x \"/usr/sbin/$0\" || test -x \"/sbin/$0\"", program});
}

// Programs in the system folders, where a test's PATH may not look.
std::string located(const std::string& program) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access((dir + program).c_str(), X_OK) == 0) return dir + program;
    return program;
}

struct Disk {
    const char* name;
    std::vector<std::string> format;  // the command that makes the file system in the image named after it
    const char* mount;                // the FUSE program that mounts it
    bool needsLoop;                   // mounts a block device only
};

[[maybe_unused]] void PrintTo(const Disk& d, std::ostream* os) { *os << d.name; }

// An image of `disk` mounted at a fresh folder; unmounted and removed on every
// path out, whatever the test found.
class MountedImage {
public:
    MountedImage(const Disk& disk, const std::string& under) : image_(under + "/disk.img"), at_(under + "/mnt") {
        skipReason = mount(disk);
    }
    ~MountedImage() {
        if (mounted_) {
            // A FUSE daemon may still be flushing for a moment.
            for (int i = 0; i < 50 && isMountPoint() && !runs({located("umount"), at_}); ++i) ::usleep(100000);
            if (isMountPoint()) runs({located("umount"), "-l", at_});
        }
        if (!loop_.empty()) runs({located("losetup"), "-d", loop_});
    }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    const std::string& path() const { return at_; }
    std::string skipReason;

private:
    // Why it is not mounted; empty once it is.
    std::string mount(const Disk& disk) {
        if (::geteuid() != 0) return "needs root to mount disk images";
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) return "/dev/fuse cannot be opened";
        ::close(fuse);
        for (const std::string& program : {disk.format[0], std::string(disk.mount)})
            if (!installed(program)) return program + " is not installed";
        std::filesystem::create_directory(at_);
        writeFile(image_, "");
        std::filesystem::resize_file(image_, 16 << 20);
        std::vector<std::string> format = disk.format;
        format[0] = located(format[0]);
        format.push_back(image_);
        if (ProgramRun made = runProgram(format); !made.exitedWith(0))
            return disk.format[0] + " failed: " + made.out + made.err;
        std::string device = image_;
        if (disk.needsLoop) {
            ProgramRun loop = runProgram({located("losetup"), "--find", "--show", image_});
            if (!loop.exitedWith(0) || loop.out.empty()) return "losetup cannot attach a loop device";
            loop_ = loop.out.substr(0, loop.out.find('\n'));
            device = loop_;
        }
        std::vector<std::string> mount = {located(disk.mount), device, at_};
        // No cached attributes: a stat then shows what fusefat itself holds, not
        // what the kernel last saw (it re-dates a renamed file behind the cache).
        if (std::string(disk.mount) == "fusefat")
            mount.insert(mount.begin() + 1, {"-o", "rw+,attr_timeout=0,entry_timeout=0"});
        ProgramRun run = runProgram(mount);
        mounted_ = run.exitedWith(0) && isMountPoint();
        return mounted_ ? "" : std::string(disk.mount) + " failed: " + run.err;
    }
    bool isMountPoint() const { return runs({"mountpoint", "-q", at_}); }

    std::string image_, at_, loop_;
    bool mounted_ = false;
};

const Disk kDisks[] = {
    {"FAT", {"mkfs.fat"}, "fusefat", false},
    {"exFAT", {"mkfs.exfat"}, "mount.exfat-fuse", true},
    {"NTFS", {"mkntfs", "--force", "--quiet", "--fast"}, "ntfs-3g", false},
};

}  // namespace

class Disks : public Cli, public ::testing::WithParamInterface<Disk> {};

TEST_P(Disks, PhotosCompressInPlaceAndNothingIsLeftBehind) {
    TempDir scratch;
    MountedImage disk(GetParam(), scratch.path());
    if (!disk.skipReason.empty()) GTEST_SKIP() << GetParam().name << ": " << disk.skipReason;
    const std::string photos = disk.path() + "/DCIM";
    makeDir(photos);
    writeJpeg(photos + "/a.jpg", 160, 120);
    writePng(photos + "/b.png", 96, 64, true);
    writeGif(photos + "/c.gif", 48, 32, 2);
    // A camera's date, which the photos keep (an even second: FAT keeps no odd ones).
    constexpr time_t kTaken = 981173106;
    for (const char* name : {"a.jpg", "b.png", "c.gif"}) {
        const timespec times[2] = {{kTaken, 0}, {kTaken, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (photos + "/" + name).c_str(), times, 0), 0);
    }
    // As a run killed on this disk leaves one; and a folder of the user's own
    // whose name merely looks like one.
    const std::string killed = makeAbandonedFolder(photos, ".glimsor-work-");
    ASSERT_FALSE(killed.empty());
    makeDir(photos + "/.glimsor-work-trips1");
    writeFile(photos + "/.glimsor-work-trips1/x.txt", "mine");

    ProgramRun run = runGlimsor({photos}, tools.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    for (const char* name : {"a.jpg", "b.png", "c.gif"}) {
        EXPECT_NE(run.out.find(std::string("  压缩: ") + name), std::string::npos) << run.out;
        EXPECT_TRUE(IsCompressed(photos + "/" + name)) << name << "\n" << run.out;
        struct stat st {};
        ASSERT_EQ(::stat((photos + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, kTaken) << name;
    }
    EXPECT_EQ(run.out.find("✗"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  完成 3 张, 节省 "), std::string::npos) << run.out;
    EXPECT_EQ(listTree(photos), (std::vector<std::string>{".glimsor-work-trips1", ".glimsor-work-trips1/x.txt", "a.jpg",
                                                          "b.png", "c.gif"}));
    expectNothingLeftInTmp();
}

INSTANTIATE_TEST_SUITE_P(FuseImages, Disks, ::testing::ValuesIn(kDisks),
                         [](const auto& info) { return std::string(info.param.name); });
