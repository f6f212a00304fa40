// "打开所在文件夹" on Windows through a stand-in for the shell's call: the
// item handed over is the file itself, and a failure becomes a Chinese text.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/win32/show_in_folder.hpp"
#include "platform/windows/wide.hpp"

using namespace glimsor::win;

namespace {

std::wstring thisProgram() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

TEST(ShowInExplorer, HandsTheShellTheFileItselfFromAnyThread) {
    const std::wstring program = thisProgram();
    std::wstring handed;
    // From a thread of its own, as the page's calls come.
    glimsor::Status shown;
    std::thread([&] {
        shown = showInExplorer(toUtf8(program), [&](PCIDLIST_ABSOLUTE item) {
            wchar_t path[MAX_PATH] = {};
            if (!SHGetPathFromIDListW(item, path)) return E_FAIL;
            handed = path;
            return S_OK;
        });
    }).join();
    ASSERT_TRUE(shown) << shown.error().text;
    EXPECT_EQ(CompareStringOrdinal(handed.c_str(), -1, program.c_str(), -1, TRUE), CSTR_EQUAL);
}

TEST(ShowInExplorer, AFailureOfTheShellIsReported) {
    auto shown = showInExplorer(toUtf8(thisProgram()), [](PCIDLIST_ABSOLUTE) { return E_ACCESSDENIED; });
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text.rfind("无法打开所在文件夹 (0x80070005", 0), 0u) << shown.error().text;
}

}  // namespace
