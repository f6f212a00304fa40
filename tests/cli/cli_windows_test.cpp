// The command-line mode of the Windows program: a windowed program that opens
// no console of its own, whose lines still reach the streams it was given.
#include <windows.h>

#include <fstream>
#include <vector>

#include "cli/cli_test_support.hpp"
#include "support/abandoned_folder.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace cli_test;

namespace {

// The subsystem recorded in the executable's PE header.
WORD subsystemOf(const std::string& exe) {
    std::ifstream in(native(exe), std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    in.read(reinterpret_cast<char*>(&dos), sizeof dos);
    IMAGE_NT_HEADERS64 nt{};
    in.seekg(dos.e_lfanew);
    in.read(reinterpret_cast<char*>(&nt), sizeof nt);
    if (!in || dos.e_magic != IMAGE_DOS_SIGNATURE || nt.Signature != IMAGE_NT_SIGNATURE) return 0;
    return nt.OptionalHeader.Subsystem;
}

}  // namespace

TEST_F(Cli, TheWindowsProgramIsWindowedAndItsLinesReachTheGivenStreams) {
    // A console program would open a console window whenever it is started
    // from Explorer, and Windows would tie it to that console.
    EXPECT_EQ(subsystemOf(GLIMSOR_EXECUTABLE), IMAGE_SUBSYSTEM_WINDOWS_GUI);

    const std::string root = work / "照片";
    makeDir(root);
    writePng(root + "/a.png", 160, 120, true);
    ProgramRun run = runGlimsor({root}, tools.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_NE(run.out.find("压缩: a.png"), std::string::npos) << run.out;
}

TEST_F(Cli, AWalkPassesOverWorkFoldersOfTheEngineBehindBackslashes) {
    // As a killed run leaves one: the walk must not compress what is inside.
    const std::string root = work / "d";
    makeDir(root);
    const std::string abandoned = testing_support::makeAbandonedFolder(root, ".glimsor-work-");
    ASSERT_FALSE(abandoned.empty());
    writePng(abandoned + "\\result.png", 64, 48, false);
    writePng(root + "\\b.png", 64, 48, false);
    ProgramRun run = runGlimsor({root}, tools.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_NE(run.out.find("压缩: b.png"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("result.png"), std::string::npos) << run.out;
    // Not compressed, but swept as abandoned once the run worked in that folder.
    EXPECT_EQ(testing_support::listTree(root), std::vector<std::string>{"b.png"});
}

namespace {

// One string of the executable's version record, in the language it gives.
std::wstring versionString(const std::vector<char>& record, const wchar_t* name) {
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size) ||
        size < sizeof *translation)
        return {};
    wchar_t key[64];
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage, name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(record.data(), key, reinterpret_cast<void**>(&value), &size) || !value) return {};
    return value;
}

}  // namespace

TEST(WindowsExecutable, CarriesTheAppIconAndAVersionRecord) {
    const std::wstring exe = native(GLIMSOR_EXECUTABLE).wstring();
    HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    // Explorer shows the first icon group; the window class loads number 1.
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr) << "no icon group 1";
    for (int size : {16, 32, 48, 256}) {
        HICON icon = static_cast<HICON>(LoadImageW(image, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bm{};
        GetObjectW(info.hbmColor, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, size) << "an image of its own at each size";
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    FreeLibrary(image);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, record.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(versionString(record, L"FileVersion"), L"1.0.0.0");
    EXPECT_EQ(versionString(record, L"ProductVersion"), L"1.0.0");
    EXPECT_EQ(versionString(record, L"FileDescription"), L"Glimsor - 图片压缩工具");
}

TEST_F(Cli, PhotosInAFolderPastThreeHundredCharactersAreCompressedAndNothingStaysInTemp) {
    // Deeper than the tools' own path limit, in names that have no shorter
    // form: the tools work in the run's folder under %TEMP%.
    std::string deep = work.path() + "\\photos";
    makeDir(deep);
    while (native(deep).wstring().size() <= 345) {
        deep += "\\d" + std::to_string(1000000 + deep.size());
        std::filesystem::create_directory(L"\\\\?\\" + native(deep).wstring());
    }
    testing_support::TempDir made;
    writeJpeg(made / "a.jpg", 320, 240, 95);
    writePng(made / "b.png", 160, 120, true);
    const int64_t sizes[] = {sizeOf(made / "a.jpg"), sizeOf(made / "b.png")};
    const std::wstring there = L"\\\\?\\" + native(deep).wstring() + L"\\";
    for (const char* name : {"a.jpg", "b.png"})
        ASSERT_TRUE(MoveFileW(native(made / name).c_str(), (there + native(name).wstring()).c_str()));
    ProgramRun run = runGlimsor({work.path()}, tools.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.out << run.err;
    EXPECT_NE(run.out.find("完成 2 张"), std::string::npos) << run.out << run.err;
    for (int i = 0; i < 2; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExW((there + (i ? L"b.png" : L"a.jpg")).c_str(), GetFileExInfoStandard, &data));
        EXPECT_LT(data.nFileSizeLow, sizes[i]) << i;
    }
    expectNothingLeftInTmp();
}
