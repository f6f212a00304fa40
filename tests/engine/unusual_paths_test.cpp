// Users' files on the unusual paths: a root run in a folder that another user
// can write, an input swapped for a link while the tools run, a read-only
// photo, names near the length limit, an output folder that already holds the
// name, and two copies of the program on one file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "engine/compressor.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "stand_in.hpp"
#include "support/abandoned_folder.hpp"
#include "support/images.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

// Uses lstat, so a link is described itself and not its target, which the S_ISLNK checks below
// rely on. A path that can't be read gives the zeroed struct: mode 0, owner 0, inode 0.
struct stat statOf(const std::string& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st;
}

// A folder that belongs to another user, inside a fresh root-owned folder.
struct SharedFolder {
    // Declared before path, whose initializer reads it; members are initialized in this order.
    TempDir root;
    std::string path = root / "shared";
    // Mode 0755 on root lets the other user pass through it to the shared folder without being
    // able to change it. The chown succeeds for root and its result is dropped, so the tests built
    // on this check geteuid() first and skip otherwise.
    SharedFolder() {
        ::chmod(root.path().c_str(), 0755);
        ::mkdir(path.c_str(), 0755);
        (void)!::chown(path.c_str(), kOtherUser, kOtherUser);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A shared folder with a copy of the real tools and a photo "a.jpg" in it, for
// a run as the other user.
struct SharedPhoto : SharedFolder {
    // Lies beside the shared folder and not in it, so listings of dir.path show just the photo and
    // what the run left there.
    std::string lib = root / "lib";
    SharedPhoto() {
        copyTools(lib);
        // Written by the calling process, so the photo belongs to root until a test gives it to
        // someone else.
        writeJpeg(*this / "a.jpg", 320, 240, 95);
    }
};

// Tries a real open as that user, because mode bits alone don't tell the answer once an ACL is
// present, and root would pass the check regardless. The callable's 0 means the file opened; any
// other status counts as "can't read".
bool otherUserCanRead(const std::string& path) {
    return runAsOtherUser([&] {
               const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
               if (fd >= 0) ::close(fd);
               return fd >= 0 ? 0 : 1;
           }) == 0;
}

// The attribute's bytes; nullopt when the file has none of that name.
std::optional<std::string> attributeOf(const std::string& path, const char* name) {
    char buf[4096];
    const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
    // Covers more than a missing attribute: a value above 4096 bytes makes getxattr fail with
    // ERANGE and also comes back as nullopt.
    if (n < 0) return std::nullopt;
    // Built with an explicit length because an ACL is binary and may hold zero bytes, where a C
    // string would end.
    return std::string(buf, static_cast<size_t>(n));
}

// A failed ASSERT leaves this helper and not the calling test. The tests therefore check what the
// command was meant to achieve before they go on.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

}  // namespace

TEST(UnusualPaths, LinksPlantedAtEveryOldWorkNameLeaveTheirTargetsAlone) {
    // Root is needed to hand files to another user. It also makes the check meaningful: permission
    // bits wouldn't stop root from writing through a planted link into the victim.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the run that such links aim at";
    const struct {
        const char* name;
        int format;
        // A plain function pointer is enough, since the lambdas in the rows capture nothing.
        void (*make)(const std::string&);
        const char* result;
    } cases[] = {
        {"a.jpg", 0, [](const std::string& p) { writeJpeg(p, 160, 120); }, "a.jpg"},
        {"a.png", 0, [](const std::string& p) { writePng(p, 160, 120, false); }, "a.png"},
        {"a.gif", 0, [](const std::string& p) { writeGif(p, 80, 60, 2); }, "a.gif"},
        {"a.png", 2, [](const std::string& p) { writePng(p, 160, 120, false); }, "a.webp"},
        {"a.gif", 1, [](const std::string& p) { writeGif(p, 80, 60, 2); }, "a.webp"},
    };
    for (const auto& c : cases) {
        SharedFolder dir;
        const std::string victim = dir.root / "victim";
        writeFile(victim, "victim bytes");
        const std::string name = c.name;
        c.make(dir / name);
        ASSERT_EQ(::chown((dir / name).c_str(), kOtherUser, kOtherUser), 0);
        // For "a.png" this gives a.png.tmp, a.png.pngquant.tmp, a.png.gifsicle.tmp, a.webp.tmp,
        // a.png.glimsor-backup and a.png.glimsor-backup.part. They all point at the same victim,
        // so following a single one would show there.
        const std::vector<std::string> planted = {
            name + ".tmp", name + ".pngquant.tmp",   name + ".gifsicle.tmp",
            "a.webp.tmp",  name + ".glimsor-backup", name + ".glimsor-backup.part"};
        for (const auto& p : planted) {
            ASSERT_EQ(::symlink(victim.c_str(), (dir / p).c_str()), 0);
            ASSERT_EQ(::lchown((dir / p).c_str(), kOtherUser, kOtherUser), 0);
        }

        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(c.format)).Compress(dir / name);
        ASSERT_TRUE(r) << c.name << " " << c.format << ": " << r.error().text;
        EXPECT_EQ(*r, dir / c.result);
        EXPECT_TRUE(IsCompressed(*r));
        EXPECT_EQ(readFile(victim), "victim bytes") << c.name << " " << c.format;
        // Contents alone would miss a chown or chmod that went through a link, so owner and mode
        // are checked too.
        EXPECT_EQ(statOf(victim).st_uid, 0u);
        EXPECT_EQ(statOf(victim).st_mode & 07777, 0644u);
        for (const auto& p : planted) EXPECT_TRUE(S_ISLNK(statOf(dir / p).st_mode)) << p;
        std::vector<std::string> expected = planted;
        expected.push_back(name);
        // The input stays when the result has another name. Format 0 on a.jpg leaves 6 links and 1
        // file; format 2 on a.png leaves 6 links, a.png and a.webp. Sorting puts the list in the
        // order that the comparison with listTree expects.
        if (name != c.result) expected.push_back(c.result);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listTree(dir.path), expected);
    }
}

TEST(UnusualPaths, InputSwappedForALinkWhileTheToolRunsIsNeitherReadNorReplaced) {
    StandInTools t;
    TempDir tmp;
    const std::string photo = tmp / "a.jpg", victim = tmp / "victim";
    writeFile(victim, "victim bytes");
    writeFile(photo, jpegHolding("original", true));
    // Swaps the photo for a link, then logs what it reads and encodes it.
    t.set("cjpeg-mod", "ln -s '" + victim + "' '" + photo + ".new' && mv -f '" + photo + ".new' '" + photo +
                           "'\neval last=\\${$#}; cat \"$last\" >> '" + t.log + "'\n" + kShrinkJpeg);
    auto r = NewCompressor(t.lib(), DefaultOptions()).Compress(photo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "原文件在压缩期间被改动, 未替换: " + photo);
    // Proves that the tool ran and got the original bytes even though the photo's name already led
    // to the victim. Without this, the next check would also pass for a tool that had read
    // nothing.
    EXPECT_NE(t.calls().find(jpegHolding("original", true)), std::string::npos);
    EXPECT_EQ(t.calls().find("victim"), std::string::npos);
    // The link still holds the name, so the run did not put its result over it either.
    EXPECT_TRUE(S_ISLNK(statOf(photo).st_mode));
    EXPECT_EQ(readFile(victim), "victim bytes");
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"a.jpg", "victim"}));
}

TEST(UnusualPaths, PlantedBackupOfAnotherOwnerNeverReplacesThePhoto) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file as another user";
    StandInTools t;
    t.set("cjpeg-mod", kShrinkJpeg);
    SharedFolder dir;
    writeFile(dir / "a.jpg", jpegHolding("original", true));
    // Holds other text than the photo, so a run that took it for its own backup and restored from
    // it would show "planted" in the result.
    writeFile(dir / "a.jpg.glimsor-backup", jpegHolding("planted", true));
    ASSERT_EQ(::chown((dir / "a.jpg.glimsor-backup").c_str(), kOtherUser, kOtherUser), 0);
    auto r = NewCompressor(t.lib(), DefaultOptions()).Compress(dir / "a.jpg");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(readFile(dir / "a.jpg"), jpegHolding("original") + kMark);
    EXPECT_TRUE(exists(dir / "a.jpg.glimsor-backup"));
}

TEST(UnusualPaths, ReadOnlyPhotoIsMarkedWithTheResultAndStaysReadOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    SharedPhoto dir;
    const std::string& lib = dir.lib;
    ASSERT_EQ(::chown((dir / "a.jpg").c_str(), kOtherUser, kOtherUser), 0);
    // No write permission for anyone, the owner included. The run must be made as that owner,
    // because root could write to the file in spite of its mode.
    ASSERT_EQ(::chmod((dir / "a.jpg").c_str(), 0444), 0);
    const auto before = readFile(dir / "a.jpg").size();

    // The outcome comes back as a number, 0 for a successful Compress, and the assertions on the
    // files are made by the test itself afterwards.
    const int status =
        runAsOtherUser([&] { return NewCompressor(lib, DefaultOptions()).Compress(dir / "a.jpg") ? 0 : 1; });
    ASSERT_EQ(status, 0);
    EXPECT_LT(readFile(dir / "a.jpg").size(), before);
    EXPECT_TRUE(IsCompressed(dir / "a.jpg"));
    EXPECT_EQ(statOf(dir / "a.jpg").st_mode & 07777, 0444u);
    EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"a.jpg"});
}

TEST(UnusualPaths, APhotoThatTheRunCannotGiveBackToItsOwnerIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    // [owner, group] of a photo in a folder that the other user may write; that
    // user is in neither root's group.
    const std::pair<unsigned, unsigned> owners[] = {{0, 0}, {kOtherUser, 0}};
    // The first pair fails because an ordinary user can't give a file to root. In the second the
    // owner is right, but the group is one that the user doesn't belong to, so it can't be set.
    for (const auto& [user, group] : owners) {
        SCOPED_TRACE(testing::Message() << user << ":" << group);
        SharedPhoto dir;
        const std::string& lib = dir.lib;
        ASSERT_EQ(::chown((dir / "a.jpg").c_str(), user, group), 0);
        // Others may read a 0664 file, so the run can get at the photo in both cases. What stops
        // it is the ownership of the result.
        ASSERT_EQ(::chmod((dir / "a.jpg").c_str(), 0664), 0);
        const std::string original = readFile(dir / "a.jpg");

        const std::string expected = "无法让压缩结果保留原文件的所有者, 未替换: " + (dir / "a.jpg");
        const int status = runAsOtherUser([&] {
            auto r = NewCompressor(lib, DefaultOptions()).Compress(dir / "a.jpg");
            // 1 means the photo was compressed after all and 2 means another error text, so the
            // reported status tells the two failures apart.
            return r ? 1 : r.error().text == expected ? 0 : 2;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(dir / "a.jpg"), original);
        EXPECT_EQ(statOf(dir / "a.jpg").st_uid, user);
        EXPECT_EQ(statOf(dir / "a.jpg").st_gid, group);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"a.jpg"});
    }
}

TEST(UnusualPaths, AReplacedPhotoKeepsItsAclAndUserAttributes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to try the photo as another user";
    StandInTools t;
    t.set("cjpeg-mod", kShrinkJpeg);
    const std::string comment = "假期 · 2019";
    {
        // An ACL that keeps one user out of a photo every other user may read.
        TempDir tmp;
        ::chmod(tmp.path().c_str(), 0755);
        const std::string photo = tmp / "a.jpg";
        writeFile(photo, jpegHolding("original", true));
        ::chmod(photo.c_str(), 0644);
        // The ACL names "nobody", while the reads are tried as the user of runAsOtherUser. The
        // assertion before the run confirms that the entry really shuts that user out.
        run("setfacl -m u:nobody:--- '" + photo + "'");
        ASSERT_EQ(::setxattr(photo.c_str(), "user.xdg.comment", comment.data(), comment.size(), 0), 0);
        const auto acl = attributeOf(photo, "system.posix_acl_access");
        // Needed for the comparison after the run: if the ACL were missing both before and after,
        // nullopt would equal nullopt and the check would pass without testing anything.
        ASSERT_TRUE(acl);
        ASSERT_FALSE(otherUserCanRead(photo));

        auto r = NewCompressor(t.lib(), DefaultOptions()).Compress(photo);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_TRUE(IsCompressed(photo));
        EXPECT_FALSE(otherUserCanRead(photo));
        EXPECT_EQ(attributeOf(photo, "system.posix_acl_access"), acl);
        EXPECT_EQ(attributeOf(photo, "user.xdg.comment"), comment);
        // With an ACL present, the group digit of the mode shows the ACL's mask. setfacl computes
        // it from the group's r-- and nobody's ---, which gives r--, so the mode stays 0644.
        EXPECT_EQ(statOf(photo).st_mode & 07777, 0644u);
    }
    {
        // A folder whose default ACL lets that user read new files, and a photo
        // whose own ACL was taken away: its mode alone decides, as before.
        TempDir tmp;
        ::chmod(tmp.path().c_str(), 0755);
        const std::string folder = tmp / "album", photo = folder + "/a.jpg";
        ::mkdir(folder.c_str(), 0755);
        // A default ACL is handed to files created in the folder. A new result file made here
        // would get the nobody entry too, and copying mode 0640 onto it would still leave that
        // user able to read it.
        run("setfacl -d -m u:nobody:r-- '" + folder + "'");
        writeFile(photo, jpegHolding("original", true));
        ::chmod(photo.c_str(), 0640);
        ASSERT_TRUE(otherUserCanRead(photo));  // the fixture: it came with the folder's ACL
        run("setfacl -b '" + photo + "'");
        ASSERT_FALSE(otherUserCanRead(photo));

        auto r = NewCompressor(t.lib(), DefaultOptions()).Compress(photo);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_TRUE(IsCompressed(photo));
        EXPECT_FALSE(otherUserCanRead(photo));
        // Equal modes wouldn't prove enough: the result must carry no ACL at all, just like the
        // photo it replaced.
        EXPECT_EQ(attributeOf(photo, "system.posix_acl_access"), std::nullopt);
        EXPECT_EQ(statOf(photo).st_mode & 07777, 0640u);
    }
}

TEST(UnusualPaths, LargerResultNeverReplacesOrDeletesAFile) {
    // The grow scripts add 40 bytes. For a JPEG of N bytes, head drops the 2-byte end marker and
    // tail repeats the last 42, giving N - 2 + 42. For a PNG, head drops the 12-byte end chunk and
    // tail repeats 52, giving N - 12 + 52.
    StandInTools grow, shrink;
    // Grow: the input with its padding twice over.
    grow.set("cjpeg-mod", "eval last=\\${$#}; head -c -2 \"$last\"; tail -c 42 \"$last\"");
    // The first argument is the input. The second has its "--output=" prefix stripped to get the
    // path to write.
    grow.set("pngquant-mod", "out=${2#--output=}; { head -c -12 \"$1\"; tail -c 52 \"$1\"; } > \"$out\"");
    shrink.set("pngquant-mod", kShrinkPng);
    // 246 letters and a 4-byte extension make 250 bytes, within the 255 that Linux file systems
    // commonly allow. Adding ".glimsor-backup" would make 265, which can't be created.
    const std::string longName(246, 'n');
    const struct {
        const char* what;
        std::string name;
        const StandInTools& tools;
        bool custom;
        // What the input must hold after the run. When the result is larger, that is the original
        // with its padding and without the mark, although Compress reports success.
        std::string after;
        bool refused = false;  // the output's name holds a file of the user's: the row fails
    } cases[] = {
        // A name too long for the old work and backup names beside it.
        {"250-byte name, larger", longName + ".jpg", grow, false, jpegHolding("original", true)},
        {"250-byte name, smaller", longName + ".png", shrink, false, pngHolding("original") + kMark},
        // The output folder already holds a file of the input's name.
        {"custom folder, larger", "a.png", grow, true, pngHolding("original", true), true},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const bool png = c.name.ends_with(".png");
        writeFile(tmp / c.name, png ? pngHolding("original", true) : jpegHolding("original", true));
        ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
        // Planted in the Replace rows as well, where the output folder is passed along but must
        // stay untouched.
        writeFile(tmp / ("out/" + c.name), "the user's own file");
        auto r = NewCompressor(c.tools.lib(), opts(0, c.custom ? OutputMode::Custom : OutputMode::Replace, tmp / "out"))
                     .Compress(tmp / c.name);
        if (c.refused) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().text,
                      "输出位置已有同名文件 (不是本程序的压缩结果), 未覆盖: " + (tmp / ("out/" + c.name)));
        } else {
            ASSERT_TRUE(r) << c.what << ": " << r.error().text;
            EXPECT_EQ(*r, tmp / c.name) << c.what;
        }
        EXPECT_EQ(readFile(tmp / c.name), c.after) << c.what;
        EXPECT_EQ(readFile(tmp / ("out/" + c.name)), "the user's own file") << c.what;
        // The literal list is already in sorted order: both "nnn…" and "a.png" come before "out".
        EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{c.name, "out", "out/" + c.name})) << c.what;
    }
}

// A result takes a name outside the input's place (the custom folder, WebP
// beside the photo) only over nothing or over an earlier result of the
// program, never over a file of the user's, whenever that appeared.
TEST(UnusualPaths, AResultNeverTakesTheNameOfAFileTheProgramDidNotWrite) {
    // racing differs in its pngquant step, which writes "mine" to a.png one level above the folder
    // that holds its output. This reaches the target because the work folder lies directly inside
    // the output folder; moving work folders elsewhere would break the row.
    StandInTools tools, racing;
    for (StandInTools* t : {&tools, &racing}) {
        writeFile(t->dir / "whole.webp", kWholeWebp);
        // The shell first turns $# into the argument count, so with four arguments the eval runs
        // last=${4}: a portable way to get the last argument, here the output file. The ready-made
        // WebP is looked up next to the script.
        t->set("cwebp", "eval last=\\${$#}; cp \"$(dirname \"$0\")/whole.webp\" \"$last\"");
        t->set("advpng", "");
        t->set("advdef", "");
    }
    tools.set("pngquant-mod", kShrinkPng);
    // The user saves a file of that name while the tools work.
    racing.set("pngquant-mod", kShrinkPng + "; printf mine > \"$(dirname \"$out\")/../a.png\"");
    // A well-formed PNG without the mark: being an image of the right type doesn't make it an
    // earlier result.
    const std::string user = pngHolding("the user's own");
    // Exactly what a successful run writes. In the link row the target therefore is a real result,
    // and the refusal must come from the name being a link.
    const std::string shrunk = pngHolding("original") + kMark;
    enum Place { Nothing, UserFile, Folder, LinkToResult, EarlierResult };
    const struct {
        const char* what;
        bool webp;
        Place there;
        const StandInTools& tools;
        bool replaced;
    } cases[] = {
        {"custom folder, the user's file", false, UserFile, tools, false},
        {"custom folder, a folder", false, Folder, tools, false},
        {"custom folder, a link to a result", false, LinkToResult, tools, false},
        {"custom folder, an earlier result", false, EarlierResult, tools, true},
        {"custom folder, taken while the tools ran", false, Nothing, racing, false},
        {"WebP beside, the user's file", true, UserFile, tools, false},
        {"WebP beside, an earlier result", true, EarlierResult, tools, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        writeFile(tmp / "a.png", pngHolding("original", true));
        ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
        const std::string target = c.webp ? tmp / "a.webp" : tmp / "out/a.png";
        writeFile(tmp / "elsewhere", shrunk);
        switch (c.there) {
            case Nothing: break;
            case UserFile: writeFile(target, user); break;
            case Folder: ASSERT_EQ(::mkdir(target.c_str(), 0755), 0); break;
            case LinkToResult: ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), target.c_str()), 0); break;
            // Not an image at all. The mark at its end is enough for the program to take the file
            // for its own and replace it.
            case EarlierResult: writeFile(target, "earlier" + kMark); break;
        }
        // Taken after the fixture is complete. A replaced result must leave the same names; a
        // refused one may add just the file that the racing script saves, hence the 1 in the last
        // check.
        const auto before = listTree(tmp.path());
        auto o = c.webp ? opts(2) : opts(0, OutputMode::Custom, tmp / "out");
        auto r = NewCompressor(c.tools.lib(), o).Compress(tmp / "a.png");
        // Holds for the successful rows too, since a result under another name leaves the input as
        // it was.
        EXPECT_EQ(readFile(tmp / "a.png"), pngHolding("original", true));
        EXPECT_EQ(readFile(tmp / "elsewhere"), shrunk);
        if (c.replaced) {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(readFile(target), (c.webp ? kWholeWebp : pngHolding("original")) + kMark);
            EXPECT_EQ(listTree(tmp.path()), before);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "输出位置已有同名文件 (不是本程序的压缩结果), 未覆盖: " + target);
        if (c.there == UserFile) {
            EXPECT_EQ(readFile(target), user);
        } else if (c.there == LinkToResult) {
            EXPECT_TRUE(S_ISLNK(statOf(target).st_mode));
        } else if (c.there == Nothing) {
            // The file appeared after the run had begun, so a check made at the start alone could
            // not have spared it.
            EXPECT_EQ(readFile(target), "mine");
        }
        // Nothing of the run is left.
        EXPECT_EQ(listTree(tmp.path()).size(), before.size() + (c.there == Nothing ? 1 : 0));
    }
}

TEST(UnusualPaths, SecondCopyOnTheSameFileFailsAtOnceAndTouchesNothing) {
    StandInTools t;
    // Both signal files live in the tools' folder, so the final listing of the photo's folder
    // stays free of them.
    const std::string started = t.dir / "started", release = t.dir / "release";
    // Holds the run until the test releases it (or ten seconds pass).
    t.set("cjpeg-mod", "touch '" + started + "'; i=0; while [ ! -e '" + release +
                           "' ] && [ $i -lt 200 ]; do sleep 0.05; "
                           "i=$((i+1)); done\n" +
                           kShrinkJpeg);
    TempDir tmp;
    const std::string photo = tmp / "a.jpg";
    const std::string original = jpegHolding("original", true);
    writeFile(photo, original);

    pid_t first = ::fork();
    ASSERT_GE(first, 0);
    // _exit skips the destructors, so the child doesn't clean up the temporary folders that the
    // parent is still using.
    if (first == 0) ::_exit(NewCompressor(t.lib(), DefaultOptions()).Compress(photo) ? 0 : 1);
    // Lets the child go and collects it even when an ASSERT leaves the test early. As guard is
    // declared after t and tmp, it is destroyed before them, while the folders the child works in
    // still exist.
    struct Release {
        std::string path;
        pid_t pid;
        int wait() {
            // Must come before waitpid, or the test would sit out the script's full ten seconds.
            writeFile(path, "");
            int status = 0;
            ::waitpid(pid, &status, 0);
            // Keeps the destructor from waiting a second time for a child already collected.
            pid = -1;
            return status;
        }
        ~Release() {
            if (pid > 0) wait();
        }
    } guard{release, first};
    // Waits up to 500 × 10 ms, or 5 seconds. Once the file exists, the first run is inside its
    // tool and holds the photo; starting the second run sooner would leave the order to chance.
    for (int i = 0; i < 500 && !exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(exists(started));

    const auto start = std::chrono::steady_clock::now();
    auto second = NewCompressor(t.lib(), DefaultOptions()).Compress(photo);
    // The first run would hold on for about ten seconds, so a second one that waited for its turn
    // would miss this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "此文件正由另一个 Glimsor 进程压缩: " + photo);
    EXPECT_EQ(readFile(photo), original);

    const int status = guard.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(photo), jpegHolding("original") + kMark);
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"a.jpg"});
}

TEST(UnusualPaths, WorkFolderOfAKilledRunGoesWithTheNextRunInItsFolder) {
    StandInTools t;
    t.set("cjpeg-mod", kShrinkJpeg);
    TempDir tmp;
    writeFile(tmp / "a.jpg", jpegHolding("original", true));
    const std::string abandoned = makeAbandonedFolder(tmp.path(), ".glimsor-work-");
    ASSERT_FALSE(abandoned.empty());
    // The user's own folders, named as work folders are.
    std::vector<std::string> kept = {".glimsor-work-photos", ".glimsor-work-longer-name"};
    // They share the prefix of work folders, and one has a photo in it. The prefix alone must not
    // be reason enough to delete a folder.
    for (const auto& k : kept) ASSERT_EQ(::mkdir((tmp / k).c_str(), 0700), 0);
    writeFile(tmp / ".glimsor-work-photos/holiday.jpg", "x");
    // Another running copy holds its folder.
    auto parent = openFolder(tmp.path());
    ASSERT_TRUE(parent);
    // Stays open in this process until the test ends, so the run in the child meets a folder that
    // is still in use.
    auto live = PrivateFolder::create(*parent, tmp.path(), ".glimsor-work-");
    ASSERT_TRUE(live);
    // The + 1 skips the slash: for "/tmp/x" and "/tmp/x/.glimsor-work-1" it leaves
    // ".glimsor-work-1".
    kept.push_back(live->path().substr(tmp.path().size() + 1));
    // An abandoned folder that belongs to someone else must stay. Only root can give a folder
    // away, so other users run the test without this part.
    if (::geteuid() == 0) {
        const std::string foreign = makeAbandonedFolder(tmp.path(), ".glimsor-work-");
        ASSERT_EQ(::chown(foreign.c_str(), kOtherUser, kOtherUser), 0);
        kept.push_back(foreign.substr(tmp.path().size() + 1));
    }

    // A process of its own, as a later run would be.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(NewCompressor(t.lib(), DefaultOptions()).Compress(tmp / "a.jpg") ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(exists(abandoned));
    for (const auto& k : kept) EXPECT_TRUE(exists(tmp / k)) << k;
    EXPECT_TRUE(IsCompressed(tmp / "a.jpg"));
}

TEST(UnusualPaths, AFolderGivenTheNumberOfARemovedOneIsStillSwept) {
    StandInTools t;
    t.set("cjpeg-mod", kShrinkJpeg);
    TempDir tmp;
    // The same Compressor in the same process serves both folders, so whatever is remembered about
    // the first is still there when the second comes.
    const Compressor c = NewCompressor(t.lib(), DefaultOptions());
    const std::string first = tmp / "first";
    ASSERT_EQ(::mkdir(first.c_str(), 0700), 0);
    writeFile(first + "/a.jpg", jpegHolding("original", true));
    ASSERT_TRUE(c.Compress(first + "/a.jpg"));
    // Read before the removal, as afterwards statOf would give 0.
    const ino_t removedIno = statOf(first).st_ino;
    std::filesystem::remove_all(first);

    // File systems such as ext4 hand a freed number to the next folder made.
    std::string second;
    // Folders that got another number are kept, so they hold on to it and the next attempt
    // receives a different one.
    for (int i = 0; i < 32 && second.empty(); ++i) {
        const std::string candidate = tmp / ("next" + std::to_string(i));
        ASSERT_EQ(::mkdir(candidate.c_str(), 0700), 0);
        if (statOf(candidate).st_ino == removedIno) second = candidate;
    }
    if (second.empty()) GTEST_SKIP() << "this file system gave the number to no new folder";
    writeFile(second + "/a.jpg", jpegHolding("original", true));
    // Made before the first Compress in this folder. If the folder were taken for the removed one,
    // its sweep would be skipped and this would remain.
    const std::string abandoned = makeAbandonedFolder(second, ".glimsor-work-");
    ASSERT_FALSE(abandoned.empty());
    ASSERT_TRUE(c.Compress(second + "/a.jpg"));
    EXPECT_FALSE(exists(abandoned));
}

// A window given the thousands of photos of one folder lists that folder for
// leftovers once, not once per photo.
TEST(UnusualPaths, AFolderIsSweptOncePerProcess) {
    StandInTools t;
    t.set("cjpeg-mod", kShrinkJpeg);
    TempDir tmp;
    auto folder = openFolder(tmp.path());
    ASSERT_TRUE(folder);
    // An inode number can be given out again, as the test above arranges. Where there is no birth
    // time the folder is swept on each run, and the expectation below would not hold.
    if (!birthTimeNs(*folder)) GTEST_SKIP() << "this file system keeps no birth time: swept every time";
    for (const char* name : {"a.jpg", "b.jpg"}) writeFile(tmp / name, jpegHolding("original", true));
    const Compressor c = NewCompressor(t.lib(), DefaultOptions());
    ASSERT_TRUE(c.Compress(tmp / "a.jpg"));
    // Made after the first photo's run, which did the sweep. It can vanish only if the second
    // photo causes another one.
    const std::string abandoned = makeAbandonedFolder(tmp.path(), ".glimsor-work-");
    ASSERT_FALSE(abandoned.empty());
    ASSERT_TRUE(c.Compress(tmp / "b.jpg"));
    EXPECT_TRUE(exists(abandoned));  // left for the next process (WorkFolderOfAKilledRun…)
}

TEST(UnusualPaths, RewriteInPlaceThatKeepsSizeAndTimeWhileTheToolRunsIsNotReplaced) {
    StandInTools t;
    TempDir tmp;
    const std::string photo = tmp / "a.jpg";
    writeFile(photo, jpegHolding("original", true));
    // Same length as "original", 8 bytes, so writing over the text leaves the file's size as it
    // was.
    const std::string edited = jpegHolding("EDITED!!", true);
    writeFile(tmp / "times", "");
    // Saves the photo's modification time in a second file, since the script's write changes it
    // before touch -r can put it back.
    ASSERT_EQ(::system(("touch -r '" + photo + "' '" + (tmp / "times") + "'").c_str()), 0);
    // As an in-place copy that sets the time back does it: same size, same
    // time of last change, other bytes. Then the tool encodes what it read.
    t.set("cjpeg-mod", "printf 'EDITED!!' | dd of='" + photo + "' bs=1 seek=6 conv=notrunc 2>/dev/null && touch -r '" +
                           (tmp / "times") + "' '" + photo + "'\n" + kShrinkJpeg);
    auto r = NewCompressor(t.lib(), DefaultOptions()).Compress(photo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "原文件在压缩期间被改动, 未替换: " + photo);
    // The script writes 8 bytes at offset 6, where the text starts, and notrunc keeps the rest.
    // The comparison shows that the edit landed there and that it survived the run.
    EXPECT_EQ(readFile(photo), edited);
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"a.jpg", "times"}));
}

TEST(UnusualPaths, MarkIsLookedAtAgainOnTheLockedFileWhenTheCallerSkipsMarkedFiles) {
    // The script cuts 53 bytes and appends FF D9, the JPEG end marker, so its output is 51 bytes
    // shorter than the marked input.
    StandInTools t;
    // Drops the mark and the padding.
    t.set("cjpeg-mod", "eval last=\\${$#}; head -c -53 \"$last\"; printf '\\377\\331'");
    TempDir tmp;
    const std::string photo = tmp / "a.jpg";
    // Marked by another run after the caller looked at it.
    const std::string marked = jpegHolding("done", true) + kMark;
    writeFile(photo, marked);
    const Compressor c = NewCompressor(t.lib(), DefaultOptions());
    // The arguments are the path, no open folder, and the request to skip marked files. A skip
    // counts as success, with wasMarked telling it from a compression.
    auto skipped = c.Compress(CompressInput{photo, nullptr, true});
    ASSERT_TRUE(skipped) << skipped.error().text;
    EXPECT_TRUE(skipped->wasMarked);
    EXPECT_EQ(skipped->path, photo);
    EXPECT_EQ(readFile(photo), marked);
    // An empty log means that the mark was found before a tool was started.
    EXPECT_EQ(t.calls(), "");
    // A caller that does not skip marked files (the window's chosen files) gets them compressed.
    auto done = c.Compress(CompressInput{photo, nullptr, false});
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_FALSE(done->wasMarked);
    // The reported size is that of the finished file on disk, mark included.
    EXPECT_EQ(done->size, static_cast<int64_t>(readFile(photo).size()));
    EXPECT_NE(t.calls(), "");
}

TEST(UnusualPaths, FileReachedThroughAnOpenFolderIsTheOneInThatFolderWhateverItsPathNowNames) {
    StandInTools t;
    t.set("cjpeg-mod", kShrinkJpeg);
    TempDir tmp;
    ::mkdir((tmp / "tree").c_str(), 0755);
    ::mkdir((tmp / "outside").c_str(), 0755);
    const std::string bytes = jpegHolding("photo", true);
    writeFile(tmp / "tree/a.jpg", bytes);
    writeFile(tmp / "outside/a.jpg", bytes);
    auto folder = openFolder(tmp / "tree");
    ASSERT_TRUE(folder);
    // Taken from the open descriptor and before it is moved into OpenFolder on the next line,
    // after which *folder no longer holds it.
    auto st = statFile(*folder);
    ASSERT_TRUE(st);
    auto open = std::make_shared<const OpenFolder>(OpenFolder{std::move(*folder), st->identity});
    // The folder goes, and a link to another one takes its name.
    ASSERT_EQ(::rename((tmp / "tree").c_str(), (tmp / "moved").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "tree").c_str()), 0);
    auto r = NewCompressor(t.lib(), DefaultOptions()).Compress(CompressInput{tmp / "tree/a.jpg", open, true});
    ASSERT_TRUE(r) << r.error().text;
    // Both photos started with the same bytes, so contents could not tell the run that it had the
    // wrong one. What counts is which of the two files changed.
    EXPECT_EQ(readFile(tmp / "outside/a.jpg"), bytes);
    EXPECT_EQ(readFile(tmp / "moved/a.jpg"), jpegHolding("photo") + kMark);
    EXPECT_EQ(r->size, static_cast<int64_t>((jpegHolding("photo") + kMark).size()));
}
