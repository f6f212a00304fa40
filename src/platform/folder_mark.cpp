/*
 * Creates, fills and reads back a one-record text file in an open folder; the reader accepts only
 * the layout the writer produces and turns any other outcome into nullopt.
 */
#include "platform/folder_mark.hpp"

#include "platform/files.hpp"

namespace glimsor {

namespace {

constexpr std::string_view kFirstLine = "Glimsor private folder: removed when its run ends.\n";
// Written last: a mark that lacks it is still being written.
constexpr std::string_view kLastLine = "end\n";
constexpr size_t kLongestMark = 1024;

}  // namespace

Result<File> createFolderMark(const File& folder) { return createEntry(folder, kFolderMarkName, 0600); }

Status finishFolderMark(File& mark, const std::string& record) {
    const std::string text = std::string(kFirstLine) + record + "\n" + std::string(kLastLine);
    if (auto w = writeAll(mark, text.data(), text.size()); !w) return w;
    return closeFile(mark);
}

std::optional<std::string> readFolderMark(const File& folder) {
    auto mark = openEntryForReading(folder, kFolderMarkName);
    if (!mark) return std::nullopt;
    // The extra byte lets an oversized file show: a read of 1025 bytes is refused below, not cut
    // to fit.
    std::string text(kLongestMark + 1, '\0');
    auto got = readAt(*mark, 0, text.data(), text.size());
    if (!got || *got > kLongestMark) return std::nullopt;
    text.resize(*got);
    if (!text.starts_with(kFirstLine) || !text.ends_with(kLastLine)) return std::nullopt;
    const size_t from = kFirstLine.size(), to = text.size() - kLastLine.size();
    // Without a record line, `to` equals `from` and the first line's own break would pass the
    // second test; an empty record gives from + 1 and is accepted.
    if (to <= from || text[to - 1] != '\n') return std::nullopt;
    std::string record = text.substr(from, to - 1 - from);
    if (record.find('\n') != std::string::npos) return std::nullopt;
    return record;
}

}  // namespace glimsor
