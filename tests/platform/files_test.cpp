// The file layer's promises that the engine's safety rests on: names inside an
// open folder never follow links, private folders are private and go with
// everything in them, locks exclude, and the walk says which folders it could
// not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/private_folder.hpp"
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

    ASSERT_TRUE(createEntry(made->handle(), "file", 0666));
    ASSERT_EQ(::mkdir((path + "/sub").c_str(), 0700), 0);
    writeFile(path + "/sub/deep", "x");
    // While it lives, a sweep passes it over; afterwards nothing of it is left.
    removeAbandonedFolders(*parent, ".work-");
    EXPECT_TRUE(exists(path + "/sub/deep"));
    made->remove();
    EXPECT_TRUE(listTree(tmp.path()).empty());
}

TEST(Files, LockExcludesEveryOtherOpenUntilClosed) {
    TempDir tmp;
    writeFile(tmp / "a.jpg", "x");
    auto first = openForReading(tmp / "a.jpg");
    auto second = openForReading(tmp / "a.jpg");
    ASSERT_TRUE(first && second);
    auto lock = [](const File& f) {
        auto r = tryLockExclusive(f);
        return r ? (*r ? "taken" : "busy") : "error";
    };
    EXPECT_STREQ(lock(*first), "taken");
    EXPECT_STREQ(lock(*second), "busy");
    first->reset();
    EXPECT_STREQ(lock(*second), "taken");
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
