// Names that differ only in case: one file where the folder ignores case (FAT,
// exFAT, Windows), two where it keeps it. Locks take them as one always; the
// session's outputs ask the folder (tests/desktop/app_disks_test.cpp runs it on
// FAT and exFAT images).
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "engine/concurrency.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

TEST(CaseOfNames, KeysFoldTheCapitalsOfLatinGreekAndCyrillicNames) {
    const std::pair<const char*, const char*> folded[] = {
        {"/Photos/IMG_1.JPG", "/photos/img_1.jpg"},
        {"/d/ÄRGER-Été.png", "/d/ärger-été.png"},
        {"/d/ΦΩΤΟ.gif", "/d/φωτο.gif"},
        {"/d/ФОТО-Ёж.jpg", "/d/фото-ёж.jpg"},
        {"/d/照片×2.JPEG", "/d/照片×2.jpeg"},  // no case, and × is no letter
    };
    for (const auto& [key, expected] : folded) EXPECT_EQ(caseFolded(key), expected) << key;
}

TEST(CaseOfNames, ALockOnANameHoldsItsOtherCaseToo) {
    PathLocks locks;
    auto held = locks.acquire({"/d/IMG_1.webp"});
    ASSERT_TRUE(held);
    auto other = std::async(std::launch::async, [&] { return locks.acquire({"/d/img_1.webp"}).has_value(); });
    // It cannot get the name while the first holds it, however long it waits.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    held.reset();
    EXPECT_TRUE(other.get());
}

TEST(CaseOfNames, TheFolderSaysWhetherItIgnoresCase) {
    TempDir dir;
    auto folder = openFolder(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_EQ(namesIgnoreCase(*folder), std::nullopt);  // nothing in it tells
    writeFile(dir / "IMG_1.webp", "x");
#ifdef _WIN32
    const bool ignores = true;
#else
    const bool ignores = false;
#endif
    EXPECT_EQ(namesIgnoreCase(*folder), ignores);
    EXPECT_EQ(sameEntryName(pathLockKey(dir / "IMG_1.webp"), pathLockKey(dir / "img_1.webp")), ignores);
    EXPECT_TRUE(sameEntryName(pathLockKey(dir / "IMG_1.webp"), pathLockKey(dir / "IMG_1.webp")));
}
