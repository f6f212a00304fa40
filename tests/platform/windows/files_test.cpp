// Names that the classic Windows path rules would bend: device names, lone
// surrogates, junctions.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/windows/handles.hpp"

using namespace glimsor;

namespace {

struct ScratchDir {
    std::wstring path;
    ScratchDir() {
        path = (std::filesystem::temp_directory_path() /
                ("glimsor-files-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64())))
                   .wstring();
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() { win::removeTreeW(L"\\\\?\\" + path); }
    std::string utf8() const { return win::toUtf8(path); }
};

// Made by its literal name, as a file from another system arrives.
bool makeFileLiterally(const std::wstring& folder, const std::wstring& name, const std::string& bytes) {
    HANDLE h = CreateFileW((L"\\\\?\\" + folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    return true;
}

std::string readAll(const File& f) {
    char buf[64] = {};
    // Reads at most 64 bytes, enough for the short contents used here. A failed read gives the
    // same empty string as an empty file, so compare with contents that are not empty.
    auto n = readAt(f, 0, buf, sizeof buf);
    return n ? std::string(buf, *n) : std::string();
}

}  // namespace

TEST(WindowsFiles, DeviceNamedFilesAreOpenedAndHandedOnAsFiles) {
    ScratchDir dir;
    // An extension does not help under the classic rules: COM1.jpg can still mean the device COM1.
    for (const wchar_t* name : {L"COM1.jpg", L"aux.gif", L"NUL.png", L"lpt9.jpeg"}) {
        ASSERT_TRUE(makeFileLiterally(dir.path, name, "the file's bytes"));
        const std::string path = dir.utf8() + "\\" + win::toUtf8(name);
        auto f = openForReading(path);
        ASSERT_TRUE(f) << path << ": " << f.error().text;
        EXPECT_EQ(readAll(*f), "the file's bytes") << path;
        // The name a tool gets leads to the file too, not to the device.
        const std::string forTool = childPathOf(*f, path);
        EXPECT_TRUE(forTool.starts_with("\\\\?\\")) << forTool;
        // Opening the tool's path again proves that it leads to the same bytes, not merely that it
        // has the right prefix.
        auto again = openForReading(forTool);
        ASSERT_TRUE(again) << forTool;
        EXPECT_EQ(readAll(*again), "the file's bytes");
    }
}

TEST(WindowsFiles, NamesWithLoneSurrogatesAreWalkedAndOpenedAsThemselves) {
    ScratchDir dir;
    // A lone 0xD800 has no valid UTF-8 form, and a lossy conversion turns it into U+FFFD, the very
    // name of the second file. Both opens would then read "replacement" and "lone" would be
    // missing from the list.
    const std::wstring lone = std::wstring(L"a") + wchar_t(0xD800) + L".jpg";
    const std::wstring replacement = std::wstring(L"a") + wchar_t(0xFFFD) + L".jpg";
    // Wine keeps names as UTF-8 on the host and cannot make such a name.
    if (!makeFileLiterally(dir.path, lone, "lone")) GTEST_SKIP() << "cannot make a name with a lone surrogate here";
    ASSERT_TRUE(makeFileLiterally(dir.path, replacement, "replacement"));
    std::vector<std::string> seen;
    walkTree(dir.utf8(), [&](const WalkEntry& e) {
        // The walk also reports its root, which has no folder entry around it; only entries with
        // one can be opened by name through its handle.
        if (e.folder) {
            auto f = openEntryForReading(e.folder->handle, e.name);
            seen.push_back(f ? readAll(*f) : "open failed: " + f.error().text);
        }
        return WalkNext::Go;
    });
    // Sorted so that the test does not depend on which of the two names the walk meets first.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"lone", "replacement"}));
}

TEST(WindowsFiles, WalkDoesNotEnterAJunction) {
    ScratchDir dir, outside;
    ASSERT_TRUE(makeFileLiterally(outside.path, L"x.jpg", "outside"));
    std::filesystem::create_directory(dir.path + L"\\real");
    // "mklink /J" makes a junction; without it (Wine) a directory symlink stands in.
    const std::wstring link = dir.path + L"\\link";
    // The symlink is tried only when mklink reports failure, and the test is skipped only when
    // both fail.
    if (_wsystem((L"cmd /c mklink /J \"" + link + L"\" \"" + outside.path + L"\" >nul 2>nul").c_str()) != 0 &&
        !CreateSymbolicLinkW(link.c_str(), outside.path.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "cannot make a junction or a folder link here";
    // Covers a command that reports success without having made anything.
    if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no junction was made";
    std::vector<std::string> seen;
    walkTree(dir.utf8(), [&](const WalkEntry& e) {
        if (e.folder) seen.push_back(e.name + (e.stat && e.stat->kind == FileKind::Link ? " (link)" : ""));
        return WalkNext::Go;
    });
    // Had the walk gone through the link, x.jpg would be listed as well. The list is not sorted
    // first, so this also relies on "link" being reported before "real".
    EXPECT_EQ(seen, (std::vector<std::string>{"link (link)", "real"}));
}
