#include "cli/cli.hpp"

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/format_size.hpp"
#include "engine/logger.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "toolset/toolset.hpp"

namespace glimsor {

namespace {

// Output goes straight to the descriptors: the announcing text must stand on
// the terminal while the tools work, and a closed pipe only makes writes fail.
void out(const std::string& text) { (void)writeStandardOutput(text); }
void err(const std::string& text) { (void)writeStandardError(text); }

struct FolderTally {
    long long files = 0;
    int64_t saved = 0;
};

// Finishes the announcing line with the outcome of one compression.
void compressAndReport(const Compressor& c, const std::string& path, int64_t oldSize, FolderTally* tally) {
    auto result = c.Compress(path);
    if (!result) {
        out(strprintf("✗ %s\n", result.error().text.c_str()));
        return;
    }
    const int64_t newSize = fileSizeOrZero(*result);
    const double pct = oldSize > 0 ? static_cast<double>(oldSize - newSize) / static_cast<double>(oldSize) * 100 : 0;
    out(strprintf("✓ %s → %s (-%.1f%%)\n", FormatSize(oldSize).c_str(), FormatSize(newSize).c_str(), pct));
    if (tally) {
        tally->saved += oldSize - newSize;
        tally->files += 1;
    }
}

void compressFolder(const Compressor& c, const std::string& root) {
    out(strprintf("📁 目录: %s\n", root.c_str()));
    FolderTally tally;
    walkTree(root, [&](const std::string& path, const std::optional<FileStat>& st) {
        if (interruptRequested()) return;
        // Only regular files: folders are walked, links are never followed or replaced.
        if (!st || !st->isRegular()) return;
        if (!isImageExtension(extensionOf(path))) return;
        const std::string name = baseName(path);
        if (IsCompressed(path)) {
            out(strprintf("  跳过 (已压缩): %s\n", name.c_str()));
            return;
        }
        const int64_t size = st->size;
        out(strprintf("  压缩: %s (%s) ... ", name.c_str(), FormatSize(size).c_str()));
        compressAndReport(c, path, size, &tally);
    }, logUnreadableFolder);
    if (interruptRequested()) return;
    out(strprintf("  完成 %lld 张, 节省 %s\n\n", tally.files, FormatSize(tally.saved).c_str()));
}

void compressArgument(const Compressor& c, const std::string& arg) {
    auto st = statPath(arg);
    if (!st) {
        out(strprintf("✗ 跳过 (无法访问): %s\n", arg.c_str()));
        return;
    }
    if (st->isDirectory()) {
        compressFolder(c, arg);
        return;
    }
    if (!isImageExtension(extensionOf(arg))) {
        out(strprintf("✗ 不支持格式: %s\n", arg.c_str()));
        return;
    }
    if (IsCompressed(arg)) {
        out(strprintf("跳过 (已压缩): %s\n", arg.c_str()));
        return;
    }
    out(strprintf("压缩: %s (%s) ... ", baseName(arg).c_str(), FormatSize(st->size).c_str()));
    compressAndReport(c, arg, st->size, nullptr);
}

}  // namespace

int runCLI(const std::vector<std::string>& args) {
    const std::string libDir = getLibDir();
    if (libDir.empty()) {
        err("错误: 找不到压缩工具 (lib 目录)\n");
        return 1;
    }
    const Compressor c = NewCompressor(libDir, DefaultOptions());
    for (const auto& arg : args) {
        if (interruptRequested()) break;
        compressArgument(c, arg);
    }
    return 0;
}

}  // namespace glimsor
