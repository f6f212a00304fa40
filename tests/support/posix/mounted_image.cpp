/*
 * Makes an image file, formats it, attaches a loop device when the disk needs one, and mounts it
 * through a FUSE program. The constructor keeps the outcome as text: mount() returns a reason at
 * the first step that fails and an empty string once the folder is a mount point. The destructor
 * goes by mounted_ and loop_, so it undoes just the steps that were reached, the mount before the
 * loop device under it.
 */
#include "support/posix/mounted_image.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

namespace {

bool runs(const std::vector<std::string>& argv) { return runProgram(argv).exitedWith(0); }

// The name travels as $0, so the shell never parses it as code.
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

}  // namespace

MountedImage::MountedImage(const Disk& disk, const std::string& under)
    : image_(under + "/disk.img"), at_(under + "/mnt") {
    skipReason = mount(disk);
}

MountedImage::~MountedImage() {
    if (mounted_) {
        // A FUSE daemon may still be flushing for a moment.
        for (int i = 0; i < 50 && isMountPoint() && !runs({located("umount"), at_}); ++i) ::usleep(100000);
        // After 50 waits of 0.1 s, about five seconds, a lazy unmount detaches the folder even
        // while it is busy.
        if (isMountPoint()) runs({located("umount"), "-l", at_});
    }
    if (!loop_.empty()) runs({located("losetup"), "-d", loop_});
}

std::string MountedImage::mount(const Disk& disk) {
    if (::geteuid() != 0) return "needs root to mount disk images";
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) return "/dev/fuse cannot be opened";
    ::close(fuse);
    for (const std::string& program : {disk.format[0], std::string(disk.mount)})
        if (!installed(program)) return program + " is not installed";
    std::filesystem::create_directory(at_);
    writeFile(image_, "");
    // 16 MiB, set by length alone; the format program needs the size to be there already.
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
        // losetup prints the device and a newline. It is stored before the mount is tried, so the
        // destructor detaches it even when that fails.
        loop_ = loop.out.substr(0, loop.out.find('\n'));
        device = loop_;
    }
    std::vector<std::string> mount = {located(disk.mount), device, at_};
    if (std::string(disk.mount) == "fusefat")
        mount.insert(mount.begin() + 1, {"-o", "rw+,attr_timeout=0,entry_timeout=0"});
    ProgramRun run = runProgram(mount);
    // The exit code is not enough: the folder must also have become a mount point.
    mounted_ = run.exitedWith(0) && isMountPoint();
    return mounted_ ? "" : std::string(disk.mount) + " failed: " + run.err;
}

bool MountedImage::isMountPoint() const { return runs({"mountpoint", "-q", at_}); }

}  // namespace testing_support
