// The window's undo store on its own, driven as the engine drives it (keep the
// original, rename a marked result over the photo, report it placed): no fixed
// number of folders, also where the process starts with the usual limit of
// open files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "engine/kept_originals.hpp"
#include "engine/trailer.hpp"
#include "engine/work_files.hpp"
#include "platform/files.hpp"
#include "stand_in.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

// What Compressor::keep does around the store, with a fixed result.
void replaceKeeping(KeptOriginals& kept, const std::string& path) {
    auto in = openInput(path, nullptr, "test");
    ASSERT_TRUE(in) << in.error().text;
    writeFile(path + ".result", "result" + kMark);
    KeptOriginals::Ticket ticket = kept.beforeReplace(*in);
    ASSERT_TRUE(renameEntry(in->folder, in->name + ".result", in->folder, in->name));
    kept.placed(std::move(ticket), *in, in->path, statEntry(in->folder, in->name).value().value());
}

// The soft limit of open files as a desktop session often starts with.
struct UsualFileLimit {
    rlimit saved{};
    UsualFileLimit() {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit usual = saved;
        usual.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1024);
        ::setrlimit(RLIMIT_NOFILE, &usual);
    }
    ~UsualFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

}  // namespace

TEST(KeptOriginals, TwoThousandFoldersOfOneSessionAllKeepTheirWayBack) {
    UsualFileLimit usual;
    TempDir dir;
    constexpr int kFolders = 2000;
    std::vector<std::string> photos;
    for (int i = 0; i < kFolders; ++i) {
        const std::string folder = dir / std::to_string(i);
        std::filesystem::create_directory(folder);
        photos.push_back(folder + "/p.jpg");
        writeFile(photos.back(), "original " + std::to_string(i));
    }
    KeptOriginals kept;
    for (const auto& p : photos) ASSERT_NO_FATAL_FAILURE(replaceKeeping(kept, p));
    for (const auto& p : photos) ASSERT_EQ(kept.state(p), UndoState::Available) << p;
    for (int i : {0, kFolders / 2, kFolders - 1}) {
        ASSERT_TRUE(kept.revert(photos[i]));
        EXPECT_EQ(readFile(photos[i]), "original " + std::to_string(i));
    }
}
