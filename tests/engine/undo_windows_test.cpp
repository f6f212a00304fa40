// The window's undo on Windows' own file system: an original kept as a second
// name (NTFS under Wine) goes back byte for byte with its time, a photo edited
// since is refused, a deleted one gets its original back, a WebP written
// beside the source is removed (and never written over the user's own), and
// nothing is left once the session ends. An original kept as a copy (where no
// second name can be made) goes back as a replacement, with what the photo
// had besides its bytes. On a volume that numbers files as FAT does, undo
// works all the same, and the photo's folder can be moved while its undo is
// kept. On a disk the user takes out, nothing is held open between files; in
// a folder that a cloud service syncs, nothing of the program's own is written.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/compressor.hpp"
#include "engine/failure_cause.hpp"
#include "engine/kept_originals.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "platform/private_folder.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/removable_disks.hpp"
#include "platform/windows/volume_security.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/write_refusal.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

CompressOptions opts(int format) {
    CompressOptions o = DefaultOptions();
    o.Format = static_cast<CompressFormat>(format);
    return o;
}

std::filesystem::file_time_type modified(const std::string& path) { return std::filesystem::last_write_time(path); }

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(win::toWide(path).c_str()); }

// Every hard link refused with `error` while this lives.
struct RefusedLinks {
    explicit RefusedLinks(DWORD error) { win::refuseHardLinks(error); }
    ~RefusedLinks() { win::refuseHardLinks(0); }
};

// The folders at and below `root` answer as a removable disk's while this lives.
struct RemovableDisk {
    explicit RemovableDisk(const std::string& root) : root(win::toWide(root)) { put(win::StandInDisk::In); }
    ~RemovableDisk() { win::standInRemovableDisk(L""); }
    void put(win::StandInDisk state) const { win::standInRemovableDisk(root, state); }
    std::wstring root;
};

// Opened without sharing, as a volume lock needs it: fails while anyone has it open.
bool nobodyHolds(const std::string& folder) {
    win::UniqueHandle h(CreateFileW(win::toWide(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return static_cast<bool>(h);
}

// The names made, renamed or removed in `folder` (with `below`, at any depth
// under it, as paths from it) while this lives, as the system reports them
// to a sync client.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder, bool below = false)
        : below_(below),
          dir_(CreateFileW(win::toWide(folder).c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr)),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        read();
    }
    ~FolderWatch() {
        CancelIoEx(dir_.get(), &at_);
        DWORD n = 0;
        GetOverlappedResult(dir_.get(), &at_, &n, TRUE);
    }
    // What was reported so far; the changes are all made by then, so the
    // system has them queued and answers at once.
    std::vector<std::string> names() {
        while (WaitForSingleObject(event_.get(), 200) == WAIT_OBJECT_0) {
            DWORD n = 0;
            if (!GetOverlappedResult(dir_.get(), &at_, &n, FALSE)) break;
            for (size_t off = 0; n > 0;) {
                const auto* e = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buf_ + off);
                names_.push_back(win::toUtf8(std::wstring(e->FileName, e->FileNameLength / sizeof(wchar_t))));
                if (e->NextEntryOffset == 0) break;
                off += e->NextEntryOffset;
            }
            read();
        }
        return names_;
    }

private:
    void read() {
        ResetEvent(event_.get());
        at_ = OVERLAPPED{};
        at_.hEvent = event_.get();
        ReadDirectoryChangesW(dir_.get(), buf_, sizeof buf_, below_,
                              FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME, nullptr, &at_, nullptr);
    }
    BOOL below_;
    win::UniqueHandle dir_, event_;
    OVERLAPPED at_{};
    alignas(8) unsigned char buf_[65536];
    std::vector<std::string> names_;
};

std::string onlyUndoFolder(const std::string& folder) {
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().starts_with(kUndoFolderPrefix)) found = e.path().string();
    return found;
}

}  // namespace

TEST(WindowsUndo, PutsTheOriginalBackOrRemovesTheResultAndLeavesNothing) {
    TempDir tmp;
    const std::string photo = cleanPath(tmp.path() + "\\photo.jpg");
    const std::string other = cleanPath(tmp.path() + "\\other.jpg");
    const std::string source = cleanPath(tmp.path() + "\\source.png");
    writeJpeg(photo, 320, 240, 95);
    writeJpeg(other, 320, 240, 95);
    writePng(source, 120, 90, false);
    const std::string photoBytes = readFile(photo), sourceBytes = readFile(source);
    const auto photoTime = modified(photo);
    {
        KeptOriginals kept;
        Compressor inPlace = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0));
        Compressor toWebp = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(2));
        inPlace.keepOriginalsIn(&kept);
        toWebp.keepOriginalsIn(&kept);
        ASSERT_TRUE(inPlace.Compress(photo));
        ASSERT_TRUE(inPlace.Compress(other));
        auto webp = toWebp.Compress(source);
        ASSERT_TRUE(webp) << webp.error().text;
        ASSERT_NE(readFile(photo), photoBytes);
        EXPECT_EQ(kept.copiedBytes(), 0) << "kept as copies, not as second names";

        ASSERT_EQ(kept.state(photo), UndoState::Available);
        auto back = kept.revert(photo);
        ASSERT_TRUE(back) << back.error().text;
        EXPECT_EQ(readFile(photo), photoBytes);
        EXPECT_EQ(modified(photo), photoTime);
        EXPECT_FALSE(IsCompressed(photo));

        auto removed = kept.revert(source);
        ASSERT_TRUE(removed) << removed.error().text;
        EXPECT_FALSE(std::filesystem::exists(*webp));
        EXPECT_EQ(readFile(source), sourceBytes);

        // Edited after the compression: the edit is the user's and stays.
        std::ofstream(other, std::ios::app) << "edit";
        const std::string edited = readFile(other);
        EXPECT_FALSE(kept.revert(other));
        EXPECT_EQ(readFile(other), edited);

        // Deleted since: the original goes back, as a second name made only where nothing is.
        ASSERT_TRUE(inPlace.Compress(photo));
        std::filesystem::remove(photo);
        auto again = kept.revert(photo);
        ASSERT_TRUE(again) << again.error().text;
        EXPECT_EQ(readFile(photo), photoBytes);

        // The WebP's name holds a file of the user's: it stays, and nothing is written.
        writeFile(*webp, "mine");
        auto refused = toWebp.Compress(source);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text, "输出位置已有同名文件 (不是本程序的压缩结果), 未覆盖: " + *webp);
        EXPECT_EQ(readFile(*webp), "mine");
        std::filesystem::remove(*webp);
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other.jpg", "photo.jpg", "source.png"}));
}

// FAT and exFAT number a file by its folder and its entry there, so the result
// moved out of the work folder arrives with another ID: it is still told as
// this session's own, and both kinds of result can be undone.
TEST(WindowsUndo, RevertsOnAVolumeWhoseFileIdsMoveWithTheEntry) {
    struct AnswerAsFat {
        AnswerAsFat() { win::answerAsFatVolumes(true); }
        ~AnswerAsFat() { win::answerAsFatVolumes(false); }
    } fat;
    TempDir tmp;
    const std::string photo = cleanPath(tmp.path() + "\\photo.jpg");
    const std::string source = cleanPath(tmp.path() + "\\source.png");
    writeJpeg(photo, 320, 240, 95);
    writePng(source, 120, 90, false);
    const std::string photoBytes = readFile(photo);
    const auto photoTime = modified(photo);
    KeptOriginals kept;
    Compressor inPlace = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0));
    Compressor toWebp = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(2));
    inPlace.keepOriginalsIn(&kept);
    toWebp.keepOriginalsIn(&kept);
    ASSERT_TRUE(inPlace.Compress(photo));
    auto webp = toWebp.Compress(source);
    ASSERT_TRUE(webp) << webp.error().text;
    EXPECT_EQ(modified(photo), photoTime) << "the photo's time is given to the moved result";

    ASSERT_EQ(kept.state(photo), UndoState::Available) << (kept.whyNotKept(photo) ? kept.whyNotKept(photo) : "");
    auto back = kept.revert(photo);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(readFile(photo), photoBytes);
    EXPECT_EQ(modified(photo), photoTime);
    ASSERT_EQ(kept.state(source), UndoState::Available);
    auto removed = kept.revert(source);
    ASSERT_TRUE(removed) << removed.error().text;
    EXPECT_FALSE(std::filesystem::exists(*webp));
}

TEST(WindowsUndo, AnOriginalKeptAsACopyGoesBackAsThePhotoWas) {
    // Where no second name can be made, the copy that is kept instead is the
    // documented way, and no error line.
    const struct {
        const char* where;
        DWORD refusal;
    } cases[] = {{"a share", ERROR_NOT_SUPPORTED}, {"a sync client's placeholder", 396}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        TempDir tmp;
        const std::string photo = cleanPath(tmp.path() + "\\photo.jpg");
        writeJpeg(photo, 320, 240, 95);
        const std::string bytes = readFile(photo);
        ASSERT_TRUE(SetFileAttributesW(win::toWide(photo).c_str(), FILE_ATTRIBUTE_HIDDEN));
        const auto time = modified(photo);
        {
            RefusedLinks links(c.refusal);
            KeptOriginals kept;
            Compressor inPlace = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0));
            inPlace.keepOriginalsIn(&kept);
            ::testing::internal::CaptureStderr();
            auto r = inPlace.Compress(photo);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(kept.copiedBytes(), static_cast<int64_t>(bytes.size()));
            ASSERT_EQ(kept.state(photo), UndoState::Available);

            auto back = kept.revert(photo);
            ASSERT_TRUE(back) << back.error().text;
            EXPECT_EQ(readFile(photo), bytes);
            EXPECT_EQ(modified(photo), time);
            EXPECT_TRUE(attributesOf(photo) & FILE_ATTRIBUTE_HIDDEN);
        }
        SetFileAttributesW(win::toWide(photo).c_str(), FILE_ATTRIBUTE_NORMAL);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"});
    }
}

// The window keeps originals for as long as it is open; the photo's folder can
// still be renamed meanwhile. Under its new name the photo's row says it
// cannot be undone there; under its old name again, undo works.
TEST(WindowsUndo, ThePhotosFolderCanBeMovedWhileItsUndoIsKept) {
    TempDir tmp;
    const std::string album = cleanPath(tmp.path() + "\\album"), moved = cleanPath(tmp.path() + "\\moved");
    std::filesystem::create_directory(album);
    const std::string photo = album + "\\photo.jpg";
    writeJpeg(photo, 320, 240, 95);
    const std::string photoBytes = readFile(photo);
    KeptOriginals kept;
    Compressor inPlace = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0));
    inPlace.keepOriginalsIn(&kept);
    ASSERT_TRUE(inPlace.Compress(photo));
    ASSERT_EQ(kept.state(photo), UndoState::Available);

    ASSERT_TRUE(MoveFileW(win::toWide(album).c_str(), win::toWide(moved).c_str())) << GetLastError();
    auto elsewhere = kept.revert(photo);
    ASSERT_FALSE(elsewhere);
    EXPECT_NE(elsewhere.error().text.find(photo), std::string::npos) << elsewhere.error().text;
    EXPECT_NE(readFile(moved + "\\photo.jpg"), photoBytes);

    ASSERT_TRUE(MoveFileW(win::toWide(moved).c_str(), win::toWide(album).c_str())) << GetLastError();
    auto back = kept.revert(photo);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(readFile(photo), photoBytes);
}

// A USB stick or an SD card can be removed safely only while no program holds
// a file or folder on it. After a batch the window holds nothing there; undo
// opens its folder again by its path, and tells a disk taken out, or another
// disk put in under the same letter, from the one it kept the original on.
TEST(WindowsUndo, HoldsNothingOnARemovableDiskBetweenFilesAndKnowsWhenTheDiskIsGoneOrAnother) {
    TempDir tmp;
    const std::string card = cleanPath(tmp.path() + "\\card");
    std::filesystem::create_directory(card);
    const std::string a = card + "\\a.jpg", b = card + "\\b.jpg", c = card + "\\c.jpg";
    for (const auto& p : {a, b, c}) writeJpeg(p, 320, 240, 95);
    const std::string aBytes = readFile(a), bBytes = readFile(b);
    RemovableDisk disk(card);
    KeptOriginals kept;
    Compressor inPlace = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0));
    inPlace.keepOriginalsIn(&kept);
    ASSERT_TRUE(inPlace.Compress(a));
    ASSERT_TRUE(inPlace.Compress(b));
    const std::string undo = onlyUndoFolder(card);
    ASSERT_FALSE(undo.empty());
    EXPECT_EQ(win::openHandlesOnStandInDisk(), 0u);
    EXPECT_TRUE(nobodyHolds(card));
    EXPECT_TRUE(nobodyHolds(undo));

    // Let go, it is still this window's: a sweep of the folder leaves it.
    {
        auto folder = openFolder(card);
        ASSERT_TRUE(folder);
        removeAbandonedFolders(*folder, kUndoFolderPrefix);
    }
    EXPECT_TRUE(std::filesystem::exists(undo));

    const struct {
        win::StandInDisk state;
        const char* reason;
        const char* cause;
    } away[] = {{win::StandInDisk::Out, "磁盘已移除", "磁盘已移除"},
                {win::StandInDisk::Other, "驱动器中已换成另一张磁盘", nullptr}};
    for (const auto& w : away) {
        SCOPED_TRACE(w.reason);
        disk.put(w.state);
        auto refused = kept.revert(a);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text, "还原失败: " + a + ": " + w.reason);
        EXPECT_FALSE(kept.openOriginal(b));
        if (w.cause) {
            auto failed = inPlace.Compress(c);
            ASSERT_FALSE(failed);
            EXPECT_EQ(explainFailure(failed.error(), c, "").cause, w.cause);
        }
    }

    // The same disk back: undo works, and lets go again.
    disk.put(win::StandInDisk::In);
    EXPECT_NE(readFile(a), aBytes);
    for (const auto& [photo, bytes] : {std::pair{a, aBytes}, std::pair{b, bBytes}}) {
        auto back = kept.revert(photo);
        ASSERT_TRUE(back) << back.error().text;
        EXPECT_EQ(readFile(photo), bytes);
    }
    EXPECT_EQ(win::openHandlesOnStandInDisk(), 0u);
    EXPECT_TRUE(nobodyHolds(undo));
    kept.clear();
    EXPECT_FALSE(std::filesystem::exists(undo));
}

// Whether a path reported by a FolderWatch names a folder or file of the program's own.
bool namesOwnFolder(const std::string& path) {
    for (const auto& part : std::filesystem::path(win::toWide(path)))
        if (win::toUtf8(part.wstring()).starts_with(".glimsor")) return true;
    return false;
}

DWORD volumeSerialOf(const std::string& folder) {
    win::UniqueHandle h(CreateFileW(win::toWide(folder).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return h && GetFileInformationByHandle(h.get(), &info) ? info.dwVolumeSerialNumber : 0;
}

enum class OwnPlaceIs { StateFolder, AboveSyncedTree, BesidePhotos };

// While this lives, %LOCALAPPDATA% is `local`, the folders at and below
// `syncRoot` answer as a cloud service's, and with `refused`, nothing may be
// made among that folder's own entries (those of the folders below it may).
class SyncedSetting {
public:
    SyncedSetting(const std::string& local, const std::string& syncRoot, const std::string& refused) {
        const wchar_t* was = _wgetenv(L"LOCALAPPDATA");
        localAppData_ = was ? was : L"";
        _wputenv_s(L"LOCALAPPDATA", win::toWide(local).c_str());
        win::standInSyncRoot(win::toWide(syncRoot));
        if (!refused.empty()) win::refuseWritesUnder(win::toWide(refused), false, false);
    }
    SyncedSetting(const SyncedSetting&) = delete;
    SyncedSetting& operator=(const SyncedSetting&) = delete;
    ~SyncedSetting() {
        win::refuseWritesUnder(L"", false);
        win::standInSyncRoot(L"");
        _wputenv_s(L"LOCALAPPDATA", localAppData_.c_str());
    }

private:
    std::wstring localAppData_;
};

// A photo of `album` compressed in place and a PNG of it converted to WebP,
// their originals kept, then both put back: the program's own folders appear
// in the watched `synced` tree only where they go beside the photos, and the
// undo folder is in `place`.
void compressAndPutBack(const std::string& album, const std::string& synced, const std::string& place, OwnPlaceIs is) {
    const std::string photo = album + "\\photo.jpg", source = album + "\\source.png";
    writeJpeg(photo, 320, 240, 95);
    writePng(source, 120, 90, false);
    const std::string photoBytes = readFile(photo), sourceBytes = readFile(source);
    FolderWatch watch(synced, true);
    KeptOriginals kept;
    Compressor inPlace = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0));
    Compressor toWebp = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(2));
    inPlace.keepOriginalsIn(&kept);
    toWebp.keepOriginalsIn(&kept);
    auto done = inPlace.Compress(photo);
    ASSERT_TRUE(done) << done.error().text;
    auto webp = toWebp.Compress(source);
    ASSERT_TRUE(webp) << webp.error().text;
    ASSERT_NE(readFile(photo), photoBytes);
    EXPECT_EQ(std::ranges::any_of(watch.names(), namesOwnFolder), is == OwnPlaceIs::BesidePhotos);
    EXPECT_FALSE(onlyUndoFolder(place).empty());

    auto back = kept.revert(photo);
    ASSERT_TRUE(back) << back.error().text;
    ASSERT_TRUE(kept.revert(source));
    EXPECT_EQ(readFile(photo), photoBytes);
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_FALSE(exists(album + "\\source.webp"));
    if (is != OwnPlaceIs::BesidePhotos) {
        for (const auto& name : watch.names()) EXPECT_FALSE(namesOwnFolder(name)) << name;
    }
}

// A cloud service uploads whatever is written in the folders it syncs. There
// the program works, and keeps the originals for undo, in a folder of its own
// on the same disk: the state folder's where it can serve, else a hidden one
// in the folder above the synced tree. Nothing of it ever appears among the
// photos, and undo works as anywhere. Where neither can be had, the folders
// are made beside the photos, as everywhere else, and nothing fails.
TEST(WindowsUndo, NothingOfTheProgramsOwnIsWrittenWhereACloudServiceSyncs) {
    enum class Local { SameDisk, OtherDisk, Synced };
    const struct {
        const char* name;
        Local local;        // where %LOCALAPPDATA% is
        bool aboveRefused;  // nothing may be made among the entries of the folder above the synced tree
        bool driveSynced;   // the whole drive is the sync root: no folder of it is outside
        OwnPlaceIs place;
    } cases[] = {
        {"state folder on the photos' disk", Local::SameDisk, false, false, OwnPlaceIs::StateFolder},
        {"state folder on another disk", Local::OtherDisk, false, false, OwnPlaceIs::AboveSyncedTree},
        {"state folder synced", Local::Synced, false, false, OwnPlaceIs::AboveSyncedTree},
        {"folder above refused", Local::OtherDisk, true, false, OwnPlaceIs::BesidePhotos},
        {"whole drive synced", Local::OtherDisk, false, true, OwnPlaceIs::BesidePhotos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string synced = cleanPath(tmp.path() + "\\OneDrive"), album = synced + "\\album";
        std::filesystem::create_directories(album);
        // Wine names each drive's volume by its letter: Z: (the Linux root) is another disk than C:.
        struct OtherDisk {
            std::string path;
            ~OtherDisk() { std::filesystem::remove_all(path); }
        } otherDisk{"Z:\\tmp\\" + baseName(tmp.path()) + "-local"};
        const std::string local = c.local == Local::SameDisk ? tmp.path() + "\\local"
                                  : c.local == Local::Synced ? synced + "\\local"
                                                             : otherDisk.path;
        std::filesystem::create_directories(local);
        if (c.local == Local::OtherDisk) {
            ASSERT_NE(volumeSerialOf(local), volumeSerialOf(album));
        }
        const std::string above = tmp.path() + "\\.glimsor-work";
        const std::string place = c.place == OwnPlaceIs::StateFolder       ? local + "\\Glimsor\\work"
                                  : c.place == OwnPlaceIs::AboveSyncedTree ? above
                                                                           : album;
        {
            SyncedSetting setting(local, c.driveSynced ? tmp.path().substr(0, 3) : synced,
                                  c.aboveRefused ? tmp.path() : "");
            compressAndPutBack(album, synced, place, c.place);
        }
        EXPECT_EQ(exists(above), c.place == OwnPlaceIs::AboveSyncedTree);
        if (c.place == OwnPlaceIs::AboveSyncedTree) {
            EXPECT_TRUE(attributesOf(above) & FILE_ATTRIBUTE_HIDDEN);
        }
        EXPECT_EQ(listTree(album), (std::vector<std::string>{"photo.jpg", "source.png"}));
        if (c.place != OwnPlaceIs::BesidePhotos) {
            EXPECT_EQ(listTree(place), std::vector<std::string>{});
        }
    }
}
