// The trailer check on a file that cannot be read, by permission bits, and on
// names that are no regular files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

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

TEST(Trailer, FifoIsNeverOpenedNorAFifoBehindALink) {
    // A writer waits in open() until someone opens the FIFO for reading: if the
    // check opened it, the writer would go on (and then write into nothing).
    TempDir tmp;
    const std::string fifo = tmp / "x.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), (tmp / "link.jpg").c_str()), 0);
    writeFile(tmp / "marked.png", "x" + std::string(kTrailer.begin(), kTrailer.end()));
    ASSERT_EQ(::symlink((tmp / "marked.png").c_str(), (tmp / "link.png").c_str()), 0);
    std::atomic<bool> released = false;
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        released = true;
        if (fd >= 0) ::close(fd);
    });
    for (const char* name : {"x.jpg", "link.jpg"}) EXPECT_FALSE(IsCompressed(tmp / name)) << name;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(released);
    // Let the writer go.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    ::close(reader);
    EXPECT_TRUE(IsCompressed(tmp / "marked.png"));
    EXPECT_TRUE(IsCompressed(tmp / "link.png"));
}
