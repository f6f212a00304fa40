// The file layer's promises that the engine's safety rests on: names inside an
// open folder never follow links, private folders are private and go with
// everything in them, locks exclude, and the walk says which folders it could
// not read.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/folder_mark.hpp"
#include "platform/posix/maker_process.hpp"
#include "platform/private_folder.hpp"
#include "support/abandoned_folder.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

TEST(Files, NamesInsideAnOpenFolderNeverFollowALink) {
    TempDir tmp;
    writeFile(tmp / "victim", "victim");
    auto folder = openFolder(tmp.path());
    ASSERT_TRUE(folder);
    const struct {
        const char* what;
        bool (*act)(const File& folder);
    } cases[] = {
        {"create", [](const File& f) { return createEntry(f, "link", 0666).has_value(); }},
        {"append", [](const File& f) { return openEntryForAppending(f, "link").has_value(); }},
        {"read", [](const File& f) { return openEntryForReading(f, "link").has_value(); }},
    };
    for (const auto& c : cases) {
        ::unlink((tmp / "link").c_str());
        ASSERT_EQ(::symlink((tmp / "victim").c_str(), (tmp / "link").c_str()), 0);
        EXPECT_FALSE(c.act(*folder)) << c.what;
        auto st = statEntry(*folder, "link");
        ASSERT_TRUE(st && *st);
        EXPECT_EQ((*st)->kind, FileKind::Link) << c.what;
    }
    // A rename onto a link replaces the link, not what it points at.
    writeFile(tmp / "new", "new");
    ASSERT_TRUE(renameEntry(*folder, "new", *folder, "link"));
    EXPECT_EQ(readFile(tmp / "link"), "new");
    EXPECT_EQ(readFile(tmp / "victim"), "victim");
}

TEST(Files, PrivateFolderIsOwnerOnlyAndGoesWithEverythingInIt) {
    TempDir tmp;
    auto parent = openFolder(tmp.path());
    ASSERT_TRUE(parent);
    mode_t oldMask = ::umask(0777);  // the folder must still be usable
    auto made = PrivateFolder::create(*parent, tmp.path(), ".work-");
    ::umask(oldMask);
    ASSERT_TRUE(made) << made.error().text;
    const std::string path = made->path();
    EXPECT_TRUE(path.starts_with(tmp / ".work-") && path.size() == (tmp / ".work-").size() + 6) << path;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(listTree(path), std::vector<std::string>{kFolderMarkName});

    ASSERT_TRUE(createEntry(made->handle(), "file", 0666));
    ASSERT_EQ(::mkdir((path + "/sub").c_str(), 0700), 0);
    writeFile(path + "/sub/deep", "x");
    // While it lives, a sweep passes it over; afterwards nothing of it is left.
    removeAbandonedFolders(*parent, ".work-");
    EXPECT_TRUE(exists(path + "/sub/deep"));
    made->remove();
    EXPECT_TRUE(listTree(tmp.path()).empty());
}

// The folder that holds private folders where they may not go beside the
// photos: made for this user alone, found again as it is, and never taken
// where its name holds a link, a file or another user's folder.
TEST(Files, AnOwnFolderIsMadeForTheUserAloneAndNeverTakenFromWhatIsThere) {
    enum class There { Nothing, Made, Link, File, OthersFolder };
    const struct {
        const char* name;
        There there;
        bool opens;
    } cases[] = {
        {"nothing there", There::Nothing, true},
        {"made before", There::Made, true},
        {"a link to a folder", There::Link, false},
        {"a file", There::File, false},
        {"another user's folder", There::OthersFolder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        auto parent = openFolder(tmp.path());
        ASSERT_TRUE(parent);
        const std::string own = tmp / ".own", elsewhere = tmp / "elsewhere";
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
        if (c.there == There::Made) {
            ASSERT_TRUE(openOwnFolder(*parent, tmp.path(), ".own"));
        }
        if (c.there == There::Link) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), own.c_str()), 0);
        }
        if (c.there == There::File) writeFile(own, "mine");
        if (c.there == There::OthersFolder) {
            ASSERT_EQ(::mkdir(own.c_str(), 0777), 0);
            ASSERT_EQ(::chown(own.c_str(), kOtherUser, kOtherUser), 0);
        }
        const mode_t oldMask = ::umask(0777);
        auto opened = openOwnFolder(*parent, tmp.path(), ".own");
        ::umask(oldMask);
        ASSERT_EQ(static_cast<bool>(opened), c.opens) << (opened ? "" : opened.error().text);
        struct stat there {};
        ASSERT_EQ(::lstat(own.c_str(), &there), 0);
        if (!opened) {
            EXPECT_FALSE(S_ISDIR(there.st_mode) && there.st_uid == ::geteuid());
            EXPECT_TRUE(listTree(elsewhere).empty());
            continue;
        }
        auto held = statFile(*opened);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->identity.index, static_cast<uint64_t>(there.st_ino));
        EXPECT_EQ(there.st_mode & 07777, 0700u);
        auto inside = PrivateFolder::create(*opened, own, ".work-");
        ASSERT_TRUE(inside) << inside.error().text;
        EXPECT_TRUE(inside->path().starts_with(own + "/")) << inside->path();
    }
}

namespace {

// A folder with a complete mark whose record is `record`, as another build or
// another system might leave it.
std::string makeMarkedFolder(const std::string& path, const std::string& record) {
    ::mkdir(path.c_str(), 0700);
    auto folder = openFolder(path);
    auto mark = folder ? createFolderMark(*folder) : Result<File>(std::unexpected(folder.error()));
    if (!mark || !finishFolderMark(*mark, record)) ADD_FAILURE() << "cannot mark " << path;
    return path;
}

std::string recordWithPid(const std::string& pid) {
    std::string r = posix::thisProcessRecord();
    const size_t end = r.rfind(' '), start = r.rfind(' ', end - 1);
    return r.substr(0, start + 1) + pid + r.substr(end);
}

}  // namespace

TEST(Files, SweepRemovesOnlyMarkedFoldersWhoseRunHasEnded) {
    TempDir tmp;
    auto parent = openFolder(tmp.path());
    ASSERT_TRUE(parent);
    const std::string killed = makeAbandonedFolder(tmp.path(), ".work-");
    ASSERT_TRUE(exists(killed + "/partial")) << killed;
    auto live = PrivateFolder::create(*parent, tmp.path(), ".work-");
    ASSERT_TRUE(live);
    // Made where the file system gave no flock, by a process that has ended.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string endedUnlocked =
        makeMarkedFolder(tmp / ".work-ended1", "lock none " + recordWithPid(std::to_string(child)));

    std::vector<std::string> kept = {
        live->path(),
        // The user's own folders that happen to have a name of that form.
        tmp / ".work-photos",
        tmp / ".work-Ab12Cd",
        // No flock, and its maker (this process) still runs.
        makeMarkedFolder(tmp / ".work-mine01", "lock none " + posix::thisProcessRecord()),
        // No flock, made on another system: nothing tells whether it still runs.
        makeMarkedFolder(tmp / ".work-remote", "lock none otherhost pid:[1] boot 1 1"),
        // Marked with something else than this program writes.
        makeMarkedFolder(tmp / ".work-other1", "lock later"),
    };
    ::mkdir(kept[1].c_str(), 0755);
    writeFile(kept[1] + "/holiday.jpg", "x");
    ::mkdir(kept[2].c_str(), 0700);
    writeFile(kept[2] + "/" + kFolderMarkName, "written by the user");
    if (::geteuid() == 0) {
        const std::string foreign = makeAbandonedFolder(tmp.path(), ".work-");
        ASSERT_EQ(::chown(foreign.c_str(), kOtherUser, kOtherUser), 0);
        kept.push_back(foreign);
    }

    removeAbandonedFolders(*parent, ".work-");
    EXPECT_FALSE(exists(killed));
    EXPECT_FALSE(exists(endedUnlocked));
    for (const auto& k : kept) EXPECT_TRUE(exists(k)) << k;
    EXPECT_TRUE(exists(kept[1] + "/holiday.jpg"));
}

// Let go between uses (a disk the user takes out), a private folder holds
// nothing open, is still its maker's for a sweep, and is taken back only
// while its path names the very folder made: one put in its place is
// neither used nor removed.
TEST(Files, PrivateFolderLetGoIsTakenBackOnlyWhereItIsStillTheOneMade) {
    TempDir tmp;
    auto parent = openFolder(tmp.path());
    ASSERT_TRUE(parent);
    auto made = PrivateFolder::create(*parent, tmp.path(), ".undo-", true);
    ASSERT_TRUE(made) << made.error().text;
    const std::string path = made->path();
    writeFile(path + "/kept", "original");
    made->letGo();
    EXPECT_FALSE(made->handle());
    EXPECT_TRUE(*made);
    removeAbandonedFolders(*parent, ".undo-");
    ASSERT_TRUE(exists(path + "/kept"));
    ASSERT_TRUE(made->takeBack());
    ASSERT_TRUE(made->handle());
    EXPECT_TRUE(statEntry(made->handle(), "kept").value().has_value());
    made->letGo();

    ASSERT_EQ(::rename(path.c_str(), (tmp / "moved").c_str()), 0);
    ::mkdir(path.c_str(), 0700);
    writeFile(path + "/mine", "the user's");
    EXPECT_FALSE(made->takeBack());
    made->remove();
    EXPECT_TRUE(exists(path + "/mine"));
    EXPECT_FALSE(*made);
}

TEST(Files, PrivateFolderThatCannotBeMarkedFailsAndLeavesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
    TempDir tmp;
    // Room for the folder but not for the mark in it: the root and one more.
    ASSERT_EQ(::mount("tmpfs", tmp.path().c_str(), "tmpfs", 0, "nr_inodes=2"), 0) << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{tmp.path()};
    auto parent = openFolder(tmp.path());
    ASSERT_TRUE(parent);
    auto made = PrivateFolder::create(*parent, tmp.path(), ".work-");
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().text.starts_with(tmp / ".work-")) << made.error().text;
    EXPECT_NE(made.error().text.find(std::strerror(ENOSPC)), std::string::npos) << made.error().text;
    parent->reset();
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{});
}

TEST(Files, MakerOfAnUnlockedFolderHasEndedOnlyWhenThatCanBeTold) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string us = posix::thisProcessRecord();
    std::string otherBoot = us;
    const size_t bootAt = us.find(' ', us.find(' ') + 1) + 1;
    otherBoot.replace(bootAt, 1, otherBoot[bootAt] == 'x' ? "y" : "x");
    const struct {
        std::string record;
        bool ended;
    } cases[] = {
        {us, false},
        {recordWithPid(std::to_string(child)), true},
        // Its id now belongs to a process that started at another time.
        {recordWithPid("1"), true},
        {otherBoot, true},
        {"otherhost" + us.substr(us.find(' ')), false},
        {"", false},
        {"garbage", false},
        {recordWithPid("12x"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(posix::recordedProcessEnded(c.record), c.ended) << c.record;
}

TEST(Files, LockExcludesEveryOtherOpenUntilReleased) {
    TempDir tmp;
    writeFile(tmp / "a.jpg", "x");
    auto first = openForReading(tmp / "a.jpg");
    auto second = openForReading(tmp / "a.jpg");
    ASSERT_TRUE(first && second);
    std::optional<FileLock> held;
    auto lock = [&](const File& f) {
        auto r = tryLockExclusive(f);
        if (!r) return "error";
        if (!*r) return "busy";
        held = std::move(*r);
        return "taken";
    };
    EXPECT_STREQ(lock(*first), "taken");
    EXPECT_STREQ(lock(*second), "busy");

    // A child that another thread is starting holds a copy of the handle until
    // it runs its program; the released lock must not wait for it.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(gate[1]);
        char c;
        (void)!::read(gate[0], &c, 1);
        ::_exit(0);
    }
    held.reset();
    first->reset();
    EXPECT_STREQ(lock(*second), "taken");
    ::close(gate[1]);
    ::close(gate[0]);
    ::waitpid(child, nullptr, 0);
}

TEST(Files, WalkNamesTheFoldersItCannotRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to walk as another user";
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    for (const char* d : {"open", "closed"}) ASSERT_EQ(::mkdir((tmp / d).c_str(), 0755), 0);
    ::chmod((tmp / "closed").c_str(), 0700);  // root's; the walk runs as another user
    writeFile(tmp / "open/a.jpg", "x");
    writeFile(tmp / "closed/b.jpg", "x");
    writeFile(tmp / "seen", "");
    ::chmod((tmp / "seen").c_str(), 0666);

    const int status = runAsOtherUser([&] {
        std::string seen;
        walkTree(
            tmp.path(),
            [&](const WalkEntry& e) {
                seen += e.path + "\n";
                return WalkNext::Go;
            },
            [&](const std::string& folder, const Error& why) {
                seen += "unreadable " + folder + ": " + why.text + "\n";
            });
        writeFile(tmp / "seen", seen);
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(readFile(tmp / "seen"), tmp.path() + "\n" + (tmp / "closed") + "\n" + "unreadable " + (tmp / "closed") +
                                          ": open " + (tmp / "closed") + ": Permission denied\n" + (tmp / "open") +
                                          "\n" + (tmp / "open/a.jpg") + "\n" + (tmp / "seen") + "\n");
}
