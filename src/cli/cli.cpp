#include "cli/cli.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "cli/ordered_batch.hpp"
#include "common/strformat.hpp"
#include "common/terminal_text.hpp"
#include "engine/compressor.hpp"
#include "engine/kept_originals.hpp"
#include "engine/concurrency.hpp"
#include "engine/folder_images.hpp"
#include "engine/folder_structure.hpp"
#include "engine/format_size.hpp"
#include "engine/logger.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "engine/work_files.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/cpu.hpp"
#include "platform/path_rules.hpp"
#include "platform/system.hpp"
#include "toolset/toolset.hpp"

namespace glimsor {

namespace {

// Output goes straight to the descriptors: the announcing text must stand on
// the terminal while the tools work, and a closed pipe only makes writes fail.
void out(const std::string& text) { (void)writeStandardOutput(text); }
void err(const std::string& text) { (void)writeStandardError(text); }

// A name as printed: control characters escaped.
std::string shown(const std::string& name) { return escapeControlChars(name); }

// An error text keeps its own line breaks (tool output), but the path's
// components that hold control characters are shown escaped wherever it names them.
std::string shownError(std::string text, const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (hasControlChars(part)) {
            const std::string escaped = shown(part);
            for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + escaped.size()))
                text.replace(at, part.size(), escaped);
        }
        start = end + 1;
    }
    return text;
}

// The tools read the input through the descriptor the engine opened, so their
// words name "/dev/fd/N", and N depends on what else is open at that moment
// (the other files in progress). The line names the file instead: the same
// text whatever runs beside it, and one that tells the user something.
std::string namingTheFile(std::string text, const std::string& path) {
    for (const std::string prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
            size_t end = at + prefix.size();
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            if (end == at + prefix.size()) {
                at = end;
                continue;
            }
            text.replace(at, end - at, path);
            at += path.size();
        }
    }
    return text;
}

// Counted by the workers of one folder at once.
struct FolderTally {
    std::atomic<long long> files = 0;
    std::atomic<int64_t> saved = 0;
    // Results that are new files beside their originals (a size limit): what
    // they take, which is no saving.
    std::atomic<int64_t> written = 0;
};

// Keys of the batch. Two names of one file (a hard link reached twice, a
// link given as an argument) share its identity key and so never run at once;
// a folder's key lets the walk wait before it lists a folder in which files
// are still being replaced. Keys are identities (device and file number), so
// that every name of a folder (another spelling, a link, a bind mount) meets
// the same key. Where the system tells no file number (0), names serve.
std::string identityKey(const char* kind, const FileIdentity& id) {
    return strprintf("%s %llu:%llu:%llu", kind, static_cast<unsigned long long>(id.device),
                     static_cast<unsigned long long>(id.index), static_cast<unsigned long long>(id.high));
}
std::vector<std::string> identityKeys(const FileStat& st) {
    if (st.identity.index == 0 && st.identity.high == 0) return {};
    return {identityKey("file", st.identity)};
}
std::string folderKey(const FileIdentity& folder, const std::string& path) {
    if (folder.index == 0 && folder.high == 0) return "folder " + pathLockKey(joinPath(path, "-"));
    return identityKey("folder", folder);
}
// The name `name` inside the folder `folder` (which `path` names).
std::string entryKey(const FileIdentity& folder, const std::string& name, const std::string& path) {
    if (folder.index == 0 && folder.high == 0) return pathLockKey(path);
    return identityKey("folder", folder) + "/" + name;
}

// A result made for a limit is a new file: the line names it, with its
// pixels when they were asked for and the quality found, and what else was
// done to reach the limit.
std::string limitedPart(const Compressed& r, const CompressOptions& o) {
    std::string part;
    if (hasResize(o) && r.width > 0) part += strprintf(" %dx%d,", r.width, r.height);
    if (r.quality > 0) part += strprintf(" 质量 %d,", r.quality);
    if (makesNewFile(o)) part += " 另存为 " + shown(baseName(r.path));
    if (!r.note.empty()) part += (part.empty() ? " " : ", ") + r.note;
    return part;
}

// The text that completes the announcing line, with the outcome of one compression.
std::string compressLine(const Compressor& c, const CompressInput& input, int64_t oldSize, FolderTally* tally) {
    auto result = c.Compress(input);
    const std::string& path = input.path;
    // A file left as it is on purpose reads as skipped, like a marked one, not
    // as a failure; neither counts among the folder's files done.
    if (!result)
        return strprintf("%s %s\n", isLeftAsIs(result.error()) ? "跳过:" : "✗",
                         shownError(namingTheFile(result.error().text, path), path).c_str());
    // Another run marked it after this one looked.
    if (result->wasMarked) return "跳过 (已压缩)\n";
    const int64_t newSize = result->size;
    const bool newFile = makesNewFile(c.options());
    if (tally) {
        (newFile ? tally->written : tally->saved) += newFile ? newSize : oldSize - newSize;
        tally->files += 1;
    }
    // Only a conversion keeps a result that grew; it reads as grown, not as "--".
    const std::string limited = limitedPart(*result, c.options());
    if (newSize > oldSize)
        return strprintf("✓ %s → %s (+%.1f%%)%s\n", FormatSize(oldSize).c_str(), FormatSize(newSize).c_str(),
                         -savedPercent(oldSize, newSize), limited.c_str());
    return strprintf("✓ %s → %s (-%.1f%%)%s\n", FormatSize(oldSize).c_str(), FormatSize(newSize).c_str(),
                     savedPercent(oldSize, newSize), limited.c_str());
}

// `folderId` is that of the folder holding the file; `input.folder` is that
// folder open, when the walk reached the file through it.
BatchEntry fileEntry(Compressor c, std::string announce, CompressInput input, const FileIdentity& folderId,
                     const FileStat& st, std::shared_ptr<FolderTally> tally) {
    BatchEntry e;
    e.head = std::move(announce);
    const int64_t size = st.size;
    const std::string folderPath = dirName(input.path);
    e.lockKeys = identityKeys(st);
    e.lockKeys.push_back(entryKey(folderId, baseName(input.path), input.path));
    e.busyKeys = {folderKey(folderId, folderPath)};
    e.work = [c = std::move(c), input = std::move(input), size, tally] {
        return compressLine(c, input, size, tally.get());
    };
    return e;
}

bool isMarkedEntry(const WalkEntry& entry) {
    // Opening may download a file that is online only; the engine passes it over.
    if (entry.stat && entry.stat->onlineOnly) return false;
    auto open = openEntryForReading(entry.folder->handle, entry.name);
    return open && IsCompressed(*open);
}

BatchEntry textEntry(std::string text) {
    BatchEntry e;
    e.head = std::move(text);
    return e;
}

// The folders of a walk met so far that are still open. While a folder is
// open, no other can be the same object, whatever numbers the system reuses.
class OpenFolders {
public:
    // True the first time `f` comes up.
    bool firstVisit(const OpenFolderPtr& f) {
        std::erase_if(met_, [](const auto& w) { return w.expired(); });
        for (const auto& w : met_)
            if (w.lock() == f) return false;
        met_.push_back(f);
        return true;
    }

private:
    std::vector<std::weak_ptr<const OpenFolder>> met_;
};

// Every entry is examined (kind, size, mark) only once no earlier file that
// could change it is still in progress, so each line reads as in a run of one
// file after another.
class Walk {
public:
    Walk(std::string toolFolder, CompressOptions options, OrderedBatch& batch)
        : toolFolder_(std::move(toolFolder)), options_(std::move(options)), batch_(batch) {}

    // False once the run was interrupted.
    bool argument(const std::string& arg) {
        std::vector<std::string> keys;
        const auto folderSt = statPath(dirName(arg));
        const FileIdentity folderId = folderSt ? folderSt->identity : FileIdentity{};
        if (auto before = statPath(arg); before && !before->isDirectory()) keys = identityKeys(*before);
        keys.push_back(entryKey(folderId, baseName(arg), arg));
        if (!batch_.waitUntilIdle(keys)) return false;

        auto st = statPath(arg);
        if (!st) return batch_.add(textEntry(strprintf("✗ 跳过 (无法访问): %s\n", shown(arg).c_str())));
        if (st->isDirectory()) return folder(arg);
        if (!takes(extensionOf(arg))) return batch_.add(textEntry(strprintf("✗ 不支持格式: %s\n", shown(arg).c_str())));
        // A file compressed earlier may still be given a limit (the engine passes over its own results).
        if (!makesNewFile(options_) && IsCompressed(arg))
            return batch_.add(textEntry(strprintf("跳过 (已压缩): %s\n", shown(arg).c_str())));
        std::string announce =
            strprintf("压缩: %s (%s) ... ", shown(baseName(arg)).c_str(), FormatSize(st->size).c_str());
        return batch_.add(fileEntry(NewCompressor(toolFolder_, options_), std::move(announce),
                                    CompressInput{arg, nullptr, true}, folderId, *st, nullptr));
    }

private:
    // The images this run compresses; a HEIC photo only when a format is asked for.
    bool takes(const std::string& ext) const {
        return isImageExtension(ext) && (options_.Format != CompressFormat::Original || !isConvertedOnly(ext));
    }

    bool folder(const std::string& root) {
        if (!batch_.add(textEntry(strprintf("📁 目录: %s\n", shown(root).c_str())))) return false;
        auto tally = std::make_shared<FolderTally>();
        bool going = true;
        OpenFolders swept;
        walkTree(
            root,
            [&](const WalkEntry& entry) {
                if (!going || interruptRequested()) return WalkNext::Stop;
                const std::optional<FileStat>& st = entry.stat;
                const FolderEntryKind kind = folderEntryKind(entry);
                if (kind == FolderEntryKind::Private) return WalkNext::PassOver;
                // Work folders of killed runs go as the walk passes, not only
                // where a file is compressed: swept through the walk's own
                // handle when its first other entry comes up. (Not at a private
                // folder's own entry: the walk holds that folder open then, and
                // Windows removes no folder that is open.)
                if (entry.folder && swept.firstVisit(entry.folder)) removeAbandonedWork(entry.folder->handle);
                if (kind == FolderEntryKind::Folder) {
                    // The walk lists a folder right after this call.
                    going = batch_.waitUntilIdle({folderKey(st->identity, entry.path)});
                    return going ? WalkNext::Go : WalkNext::Stop;
                }
                if (kind != FolderEntryKind::Image || !entry.folder || !takes(extensionOf(entry.path)))
                    return WalkNext::Go;
                const std::string name = shown(entry.name);
                // With a limit the engine tells its own results from files compressed earlier.
                if (!makesNewFile(options_) && isMarkedEntry(entry)) {
                    going = batch_.add(textEntry(strprintf("  跳过 (已压缩): %s\n", name.c_str())));
                    return going ? WalkNext::Go : WalkNext::Stop;
                }
                std::string announce = strprintf("  压缩: %s (%s) ... ", name.c_str(), FormatSize(st->size).c_str());
                going = batch_.add(fileEntry(compressorBelow(root, entry.path), std::move(announce),
                                             CompressInput{entry.path, entry.folder, true}, entry.folder->identity, *st,
                                             tally));
                return going ? WalkNext::Go : WalkNext::Stop;
            },
            logUnreadableFolder);
        if (!going || interruptRequested()) return false;
        // Printed after every line of the folder, when its counts are complete.
        BatchEntry summary;
        summary.tail = [tally, newFiles = makesNewFile(options_)] {
            if (interruptRequested()) return std::string();
            const int64_t saved = tally->saved.load();
            // New files beside their originals save nothing: the line says what they take.
            if (newFiles)
                return strprintf("  完成 %lld 张, 另存为新文件共 %s, 原图保留\n\n", tally->files.load(),
                                 FormatSize(tally->written.load()).c_str());
            // Conversions may grow a folder in all; the line then says so.
            if (saved < 0)
                return strprintf("  完成 %lld 张, 增大 %s\n\n", tally->files.load(), FormatSize(-saved).c_str());
            return strprintf("  完成 %lld 张, 节省 %s\n\n", tally->files.load(), FormatSize(saved).c_str());
        };
        return batch_.add(std::move(summary));
    }

    // A custom folder keeps the structure of the folder argument below it.
    Compressor compressorBelow(const std::string& root, const std::string& path) const {
        CompressOptions o = options_;
        if (o.OutputMode == OutputMode::Custom) {
            if (auto sub = subfolderFor(root, path)) o.OutputSubfolder = std::move(*sub);
        }
        return NewCompressor(toolFolder_, std::move(o));
    }

    const std::string toolFolder_;
    const CompressOptions options_;
    OrderedBatch& batch_;
};

}  // namespace

int filesAtOnceHere() {
    int n = usableProcessorCount();
    // Each running tool may grow to the address-space ceiling of toolMemoryLimit()
    // (a large progressive JPEG or a lossless WebP comes close to it), and one
    // tool runs per file at a time. More files at once than physical memory
    // holds at that ceiling would let a folder of large photos push the machine
    // into swapping or the out-of-memory killer; fewer only costs time. With
    // the ceiling at a quarter of memory within [1 GiB, 2 GiB] this allows one
    // file per GiB below 4 GiB, four from 4 to 8 GiB, one per 2 GiB above.
    if (const uint64_t memory = physicalMemoryBytes(); memory > 0) {
        const uint64_t fit = std::max<uint64_t>(1, memory / toolMemoryLimit());
        n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(std::max(1, n)), fit));
    }
    // The window holds its setting to the same range.
    return filesAtOnce(n);
}

int runCLI(const std::vector<std::string>& args) { return runCLI(args, filesAtOnceHere()); }

int runCLI(const std::vector<std::string>& args, int filesAtOnce) {
    return runCLI(args, DefaultOptions(), filesAtOnce);
}

int runCLI(const CliRequest& request) {
    return runCLI(request.paths, request.options, request.jobs ? *request.jobs : filesAtOnceHere());
}

int runCLI(const std::vector<std::string>& args, const CompressOptions& options, int filesAtOnce) {
    const std::string toolFolder = getLibDir();
    if (toolFolder.empty()) {
        err("错误: 找不到压缩工具 (lib 目录)\n");
        return 1;
    }
    OrderedBatch batch(filesAtOnce, out);
    Walk walk(toolFolder, options, batch);
    for (const auto& arg : args) {
        if (interruptRequested() || !walk.argument(arg)) break;
    }
    batch.finish();
    return 0;
}

}  // namespace glimsor
