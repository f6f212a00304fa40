// One file through the engine: backup, encoder, restore on failure, size check,
// trailer.
#include <sys/stat.h>
#include <unistd.h>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/logger.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

// A backup left by a run that was killed holds the original bytes: give them
// back before anything else, and never overwrite that copy.
void recoverInterruptedRun(const std::string& path) {
    const std::string backup = path + kBackupSuffix;
    removeQuietly(backup + ".part");
    struct stat st{};
    if (::lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Killed before the result was renamed over the input: both names are one file.
    if (sameFile(backup, path)) {
        removeQuietly(backup);
        return;
    }
    if (renamePath(backup, path))
        LogError("已从上次中断留下的备份恢复原文件: %s", path.c_str());
    else
        LogError("无法从备份恢复原文件: %s", backup.c_str());
}

// The original stays reachable under the backup name while the tools work. A
// hard link is instant and complete at once; the encoders never write into the
// input (they rename a new file over it), so the link keeps the original bytes.
bool makeBackup(const std::string& path, const std::string& backup) {
    if (::link(path.c_str(), backup.c_str()) == 0) return true;
    return copyFile(path, backup).has_value();
}

class BackupGuard {
public:
    explicit BackupGuard(std::string path) : path_(std::move(path)) {}
    BackupGuard(const BackupGuard&) = delete;
    BackupGuard& operator=(const BackupGuard&) = delete;
    ~BackupGuard() {
        if (active_) removeQuietly(path_);
    }
    void set() { active_ = true; }
    void discard() {
        if (active_) removeQuietly(path_);
        active_ = false;
    }
    // Puts the original back over `input`; afterwards there is nothing to delete.
    bool restoreOver(const std::string& input) {
        if (!active_) return false;
        // Still the same file (nothing replaced the input yet): rename would be a no-op.
        if (sameFile(path_, input)) {
            discard();
            return true;
        }
        if (!renamePath(path_, input)) return false;
        active_ = false;
        return true;
    }

private:
    std::string path_;
    bool active_ = false;
};

}  // namespace

Result<std::string> Compressor::Compress(const std::string& rawPath) const {
    const std::string path = cleanPath(rawPath);
    const std::string ext = extensionOf(path);
    if (!isImageExtension(ext)) return fail(strprintf("不支持的图片格式: %s", ext.c_str()));

    // Links, folders, FIFOs and devices are never compressed: writing the result
    // would replace a link by a file, and reading a FIFO would never end.
    struct stat in{};
    if (::lstat(path.c_str(), &in) == 0 && !S_ISREG(in.st_mode))
        return fail(strprintf("不是普通文件: %s", path.c_str()));

    recoverInterruptedRun(path);
    const int64_t originalSize = fileSizeOrZero(path);

    // A backup is made whenever the result is going to take the input's place.
    const bool replacesInput =
        opts_.OutputMode == OutputMode::Replace ||
        (opts_.Format == CompressFormat::Original && sameFile(getOutputPath(path), path));
    BackupGuard backup(path + kBackupSuffix);
    if (replacesInput && makeBackup(path, path + kBackupSuffix)) backup.set();

    Result<std::string> encoded = (ext == ".png")   ? compressPNG(path)
                                  : (ext == ".gif") ? compressGIF(path)
                                                    : compressJPEG(path);
    if (!encoded) {
        backup.restoreOver(path);
        return encoded;
    }
    const std::string result = *encoded;
    const int64_t newSize = fileSizeOrZero(result);

    if (opts_.Format == CompressFormat::Original && originalSize > 0 && originalSize < newSize) {
        if (backup.restoreOver(path)) return path;
        if (!sameFile(result, path)) {
            removeQuietly(result);
            return path;
        }
        // No usable backup and the result already sits on the input: keep it.
    }

    backup.discard();
    if (auto marked = markCompressed(result); !marked)
        LogError("追加压缩标记失败: %s: %s", result.c_str(), marked.error().text.c_str());
    return result;
}

}  // namespace glimsor
