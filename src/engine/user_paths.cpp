#include "engine/user_paths.hpp"

#include <memory>

#include "common/strformat.hpp"
#include "engine/messages.hpp"
#include "engine/paths.hpp"
#include "engine/work_files.hpp"
#include "platform/files.hpp"
#include "platform/path_rules.hpp"

namespace glimsor {

namespace {

// The work file's name inside the work folder (work_files.cpp).
constexpr std::string_view kWorkName = "work";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Where a name in a message ends: white space, quotes, punctuation of the
// message around it.
bool endsName(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"' || c == '`' || c == ':' ||
           c == ',' || c == ')' || c == ']';
}
bool startsName(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"' || c == '`' || c == '(' || c == '[';
}

void replaceToolInput(std::string& text, const UserPaths& names) {
    if (names.toolInput.empty() || names.toolInput == names.input) return;
    for (size_t at = text.find(names.toolInput); at != std::string::npos; at = text.find(names.toolInput, at)) {
        const size_t end = at + names.toolInput.size();
        // "/dev/fd/5" is not the start of "/dev/fd/57".
        if (end < text.size() && isDigit(text[end])) {
            at = end;
            continue;
        }
        text.replace(at, names.toolInput.size(), names.input);
        at += names.input.size();
    }
}

// "<folder>/.glimsor-work-XXXXXX/work" reads "<folder>/<output name>", and
// the work folder alone reads "<folder>".
void replaceWorkFolder(std::string& text, const UserPaths& names) {
    const std::string prefix = kWorkFolderPrefix;
    const std::string outName = baseName(names.output);
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
        size_t end = at + prefix.size();
        while (end < text.size() && !endsName(text[end]) && !isPathSeparator(text[end])) ++end;
        const bool withWorkFile =
            end < text.size() && isPathSeparator(text[end]) &&
            text.compare(end + 1, kWorkName.size(), kWorkName) == 0 &&
            (end + 1 + kWorkName.size() == text.size() || endsName(text[end + 1 + kWorkName.size()]));
        if (withWorkFile) {
            text.replace(at, end + 1 + kWorkName.size() - at, outName);
            at += outName.size();
        } else {
            const size_t from = at > 0 && isPathSeparator(text[at - 1]) ? at - 1 : at;
            text.erase(from, end - from);
            at = from;
        }
    }
}

// The tools' own words name the work file by its bare name.
void replaceWorkName(std::string& text, const UserPaths& names) {
    for (size_t at = text.find(kWorkName); at != std::string::npos; at = text.find(kWorkName, at)) {
        const size_t end = at + kWorkName.size();
        const bool whole = (at == 0 || startsName(text[at - 1])) && (end == text.size() || endsName(text[end]));
        if (!whole) {
            at = end;
            continue;
        }
        text.replace(at, kWorkName.size(), names.output);
        at += names.output.size();
    }
}

}  // namespace

std::string withUserPaths(const std::string& text, const UserPaths& names) {
    // The bare work name first, while the text holds the fewest of the
    // user's own names (one of which might hold a word "work").
    std::string out = text;
    replaceWorkName(out, names);
    replaceWorkFolder(out, names);
    replaceToolInput(out, names);
    return out;
}

Error withUserPaths(const Error& e, const UserPaths& names) {
    Error out = e;
    out.text = withUserPaths(e.text, names);
    if (e.cause) out.cause = std::make_shared<const Error>(withUserPaths(*e.cause, names));
    return out;
}

std::string userReason(const Error& e) {
    switch (systemFault(e)) {
        case SystemFault::ReadOnly: return kFaultReadOnly;
        case SystemFault::Denied: return kFaultDenied;
        case SystemFault::NoSpace: return kFaultNoSpace;
        case SystemFault::Missing: return kFaultMissing;
        case SystemFault::Busy: return kFaultBusy;
        case SystemFault::DiskGone: return kFaultDiskGone;
        case SystemFault::DiskChanged: return kFaultDiskChanged;
        case SystemFault::Other: return strprintf(kFaultOther, e.systemCode);
        case SystemFault::None: break;
    }
    return kFaultUnknown;
}

}  // namespace glimsor
