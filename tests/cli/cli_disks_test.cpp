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
#include "support/posix/mounted_image.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace cli_test;

namespace {

const Disk kDisks[] = {kFatDisk, kExfatDisk, kNtfsDisk};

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
