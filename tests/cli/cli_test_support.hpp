#pragma once
// What the command-line tests share: running the executable and the expected lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/strformat.hpp"
#include "engine/format_size.hpp"
#include "engine/trailer.hpp"
#include "support/images.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace cli_test {

using testing_support::ProgramRun;

inline std::filesystem::path native(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Runs the executable with its own temporary folder (to check that nothing is
// left there); `prefix` goes before it on the command line (a wrapper program).
inline ProgramRun runGlimsor(const std::vector<std::string>& args, const std::string& tmpdir,
                             const std::string& cwd = "", const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> all = prefix;
    all.push_back(GLIMSOR_EXECUTABLE);
    all.insert(all.end(), args.begin(), args.end());
    return testing_support::runProgram(all, testing_support::tempFolderEnv(tmpdir), cwd);
}

inline int64_t sizeOf(const std::string& p) {
    std::error_code ec;
    auto n = std::filesystem::file_size(native(p), ec);
    return ec ? 0 : static_cast<int64_t>(n);
}

inline void makeDir(const std::string& p) { std::filesystem::create_directory(native(p)); }

inline std::string resultLine(int64_t oldSize, int64_t newSize) {
    double pct = oldSize > 0 ? static_cast<double>(oldSize - newSize) / static_cast<double>(oldSize) * 100 : 0;
    return glimsor::strprintf("✓ %s → %s (-%.1f%%)\n", glimsor::FormatSize(oldSize).c_str(),
                              glimsor::FormatSize(newSize).c_str(), pct);
}

inline const std::string kMark(glimsor::kTrailer.begin(), glimsor::kTrailer.end());

}  // namespace cli_test

class Cli : public ::testing::Test {
protected:
    testing_support::TempDir tools;  // temporary folder of the runs
    testing_support::TempDir work;
    void expectNothingLeftInTmp() { EXPECT_EQ(testing_support::listTree(tools.path()), std::vector<std::string>{}); }
};
