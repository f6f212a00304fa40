// The trailer check on a file that cannot be read, by permission bits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/trailer.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

TEST(Trailer, UnreadableFileCountsAsNotCompressed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads mode-000 files; covered by the command-line test as another user";
    TempDir tmp;
    writeFile(tmp / "a.png", std::string("x") + std::string(kTrailer.begin(), kTrailer.end()));
    ::chmod((tmp / "a.png").c_str(), 0);
    EXPECT_FALSE(IsCompressed(tmp / "a.png"));
}
