/*
 * Turns a failed compression into one cause and one piece of advice, and tidies the raw error text
 * shown beside it. The error chain is first boiled down to its faults, then the file is looked at
 * afresh, and a fixed sequence of checks runs from the most certain fact to the least; the first
 * check with an answer wins. Later checks lean on earlier ones having found nothing, so their
 * order matters. The text clean-up is separate and works on a copy of the message, taking no part
 * in choosing the cause.
 */
#include "engine/failure_cause.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/kept_originals.hpp"
#include "engine/messages.hpp"
#include "engine/paths.hpp"
#include "engine/work_files.hpp"
#include "platform/files.hpp"
#include "platform/path_rules.hpp"
#include "platform/system.hpp"

namespace glimsor {

namespace {

// Enough for the headers that give a picture's size, wherever a JPEG puts its frame.
constexpr size_t kHeadBytes = 64 * 1024;

// An image kind as its bytes show it, and the extension it goes by.
struct Kind {
    const char* name;
    const char* extension;
    // Also decides the advice for a misnamed file: above 0 it is told to take the right extension,
    // at 0 it is told the kind is not handled.
    int bytesPerPixel;  // the least a tool holds of each pixel while it works; 0: not ours
};
constexpr Kind kJpeg{"JPEG", ".jpg", 3}, kPng{"PNG", ".png", 4}, kGif{"GIF", ".gif", 1}, kHeic{"HEIC", ".heic", 3};

// Compares the text of the names, because kinds are passed around as copies and equal literals
// need not share an address.
bool sameKind(const Kind& a, const Kind& b) { return std::string_view(a.name) == b.name; }

// Signatures that starts_with can test at any length come first; the 12-byte check then guards the
// substr calls, which throw when they start past the end. A 6-byte "GIF89a" is therefore still
// known as a GIF.
std::optional<Kind> kindOfBytes(std::string_view b) {
    if (b.starts_with("\xFF\xD8\xFF")) return kJpeg;
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return kPng;
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return kGif;
    if (b.size() < 12) return std::nullopt;
    if (b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return Kind{"WebP", ".webp", 0};
    if (b.starts_with("BM")) return Kind{"BMP", ".bmp", 0};
    // The length is given because the signature contains a NUL, at which a plain literal would
    // end.
    if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4)))
        return Kind{"TIFF", ".tif", 0};
    if (b.substr(4, 4) == "ftyp") {
        const std::string_view brand = b.substr(8, 4);
        if (brand == "avif" || brand == "avis") return Kind{"AVIF", ".avif", 0};
        for (std::string_view heif : {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"})
            if (brand == heif) return kHeic;
    }
    return std::nullopt;
}

// Everything not named here counts as JPEG, so a caller must rule out foreign extensions
// beforehand, as explainFailure does.
Kind kindOfExtension(const std::string& ext) {
    if (ext == ".png") return kPng;
    if (ext == ".gif") return kGif;
    if (isConvertedOnly(ext)) return kHeic;
    return kJpeg;
}

// The casts stop a signed char from being sign-extended: bytes 0x01 0x90 give 400. The caller must
// make sure that `at + 1` lies inside the view; these readers do not check.
unsigned be16(std::string_view b, size_t at) {
    return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}
unsigned le16(std::string_view b, size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t be32(std::string_view b, size_t at) { return (uint32_t{be16(b, at)} << 16) | be16(b, at + 2); }

struct Dimensions {
    long long width = 0, height = 0;
};

// The frame header of a JPEG: segments from the start up to the first SOFn.
std::optional<Dimensions> jpegDimensions(std::string_view b) {
    // Starts after the two-byte start marker. Nine bytes must be left because a frame header holds
    // its height at i + 5 and its width at i + 7, each two bytes long.
    for (size_t i = 2; i + 9 <= b.size();) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
        const unsigned marker = static_cast<unsigned char>(b[i + 1]);
        // A marker may be preceded by extra 0xFF fill bytes; step over one at a time.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // C4, C8 and CC sit inside the SOF range but are not frame headers (C4 holds Huffman
        // tables), so reading a size from them would give nonsense.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) return Dimensions{be16(b, i + 7), be16(b, i + 5)};
        // Compressed data or the end of the image follows, so no frame header can be found by
        // walking segments any more.
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        // The stored length counts its own two bytes but not the marker's. A segment at 2 with
        // length 16 leads to 20; even a bad length of 0 moves on by 2, so the loop ends.
        i += 2 + be16(b, i + 2);
    }
    return std::nullopt;
}

std::optional<Dimensions> claimedDimensions(std::string_view b, const Kind& kind) {
    // A PNG's width follows 8 signature bytes, 4 of chunk length and 4 of chunk type, hence 16,
    // with the height right after it.
    if (sameKind(kind, kPng) && b.size() >= 24) return Dimensions{be32(b, 16), be32(b, 20)};
    if (sameKind(kind, kGif) && b.size() >= 10) return Dimensions{le16(b, 6), le16(b, 8)};
    if (sameKind(kind, kJpeg)) return jpegDimensions(b);
    return std::nullopt;
}

// The file as it is now.
struct Seen {
    // Missing and unreadable are kept apart, since they lead to different advice; a size of -1
    // means unknown, as opposed to 0 for an empty file.
    bool missing = false;
    bool readable = false;
    int64_t size = -1;
    std::string head;
};

Seen look(const std::string& path) {
    Seen s;
    if (pathMissing(path)) {
        s.missing = true;
        return s;
    }
    auto file = openForReading(path);
    if (!file) return s;
    s.readable = true;
    if (auto st = statFile(*file)) s.size = st->size;
    s.head.resize(kHeadBytes);
    auto n = readAt(*file, 0, s.head.data(), s.head.size());
    // Cut to what was really read. After a failed read the head is empty, which contentCause takes
    // as no evidence about the kind.
    s.head.resize(n ? *n : 0);
    return s;
}

// The outermost fact the chain knows, and whether a tool failed anywhere in it.
struct Facts {
    Fault fault = Fault::none;
    bool toolFailed = false;
};

// A tool failure is noted on the side instead of filling `fault`, so a more telling fault beneath
// it still comes through: toolFailed over inUse yields inUse with toolFailed set.
Facts factsOf(const Error& e) {
    Facts f;
    for (const Error* at = &e; at; at = at->cause.get()) {
        if (at->fault == Fault::toolFailed)
            f.toolFailed = true;
        else if (f.fault == Fault::none)
            f.fault = at->fault;
    }
    return f;
}

std::optional<FailureCause> declinedCause(Fault fault) {
    switch (fault) {
        case Fault::animatedPng: return FailureCause{kCauseAnimatedPng, kAdviceLeftAsIs};
        case Fault::dataAfterImage: return FailureCause{kCauseDataAfterJpeg, kAdviceLeftAsIs};
        case Fault::damagedJpeg: return FailureCause{kCauseDamaged, kAdviceDamagedLeft};
        case Fault::hardLinked: return FailureCause{kCauseHardLinked, kAdviceHardLinked};
        default: return std::nullopt;
    }
}

// What the system refused, from the first error of the chain that carries its number.
std::optional<FailureCause> systemCause(const Error& e, const Seen& seen) {
    const Error* at = &e;
    while (at && at->systemCode == 0) at = at->cause.get();
    if (!at) return std::nullopt;
    switch (systemFault(*at)) {
        case SystemFault::NoSpace: return FailureCause{kFaultNoSpace, kAdviceNoSpace};
        case SystemFault::ReadOnly: return FailureCause{kFaultReadOnly, kAdviceReadOnly};
        case SystemFault::Denied:
            // If the source could be opened just now, the refusal is put down to writing the
            // result, otherwise to reading the source.
            return seen.readable ? FailureCause{kFaultDenied, kAdviceNoWrite}
                                 : FailureCause{kCauseNoRead, kAdviceNoRead};
        case SystemFault::Busy: return FailureCause{kFaultBusy, kAdviceInUse};
        case SystemFault::DiskGone: return FailureCause{kFaultDiskGone, kAdviceDiskGone};
        case SystemFault::DiskChanged: return FailureCause{kFaultDiskChanged, kAdviceDiskChanged};
        // The file itself was found by look(), so this code says nothing certain about it; the
        // later checks get their turn.
        case SystemFault::Missing:
        case SystemFault::Other:
        case SystemFault::None: break;
    }
    return std::nullopt;
}

std::optional<FailureCause> engineCause(Fault fault) {
    switch (fault) {
        case Fault::inUse: return FailureCause{kFaultBusy, kAdviceInUse};
        case Fault::changed: return FailureCause{kCauseChanged, kAdviceChanged};
        case Fault::qualityTooLow: return FailureCause{kCauseQuality, kAdviceQuality};
        default: return std::nullopt;
    }
}

// What the bytes say against what the name promises.
std::optional<FailureCause> contentCause(const Seen& seen, const std::string& ext) {
    // Must precede the test for an empty head, which an empty file would also meet and so go
    // unexplained.
    if (seen.size == 0) return FailureCause{kCauseEmpty, kAdviceEmpty};
    if (seen.head.empty()) return std::nullopt;
    const Kind expected = kindOfExtension(ext);
    const std::optional<Kind> actual = kindOfBytes(seen.head);
    if (!actual) return FailureCause{strprintf(kCauseNotImage, expected.name), kAdviceNotImage};
    if (sameKind(*actual, expected)) return std::nullopt;
    // PNG bytes under ".jpg" are reported as "PNG" with ".jpg", and the advice names ".png".
    return FailureCause{strprintf(kCauseOtherKind, actual->name, ext.c_str()),
                        actual->bytesPerPixel > 0 ? strprintf(kAdviceRename, actual->extension) : kAdviceOnlyOurKinds};
}

std::optional<FailureCause> toolCause(const Seen& seen, const std::string& ext, const std::string& outputFolder) {
    // A tool cut short by a full disk may say anything or nothing; its work
    // file is gone by now, so what is left must not even hold the original.
    const int64_t free = freeDiskBytes(outputFolder.empty() ? std::string(".") : outputFolder);
    // A negative free figure or an unknown size proves nothing and is passed over.
    if (free >= 0 && seen.size > 0 && free < seen.size) return FailureCause{kFaultNoSpace, kAdviceNoSpace};
    const Kind kind = kindOfExtension(ext);
    if (auto d = claimedDimensions(seen.head, kind)) {
        // Worked out in double because two 32-bit PNG sides can overflow a 64-bit product. A JPEG
        // of 20000 by 20000 comes to 1.2 billion bytes at 3 per pixel.
        const double bytes = static_cast<double>(d->width) * static_cast<double>(d->height) * kind.bytesPerPixel;
        if (bytes > static_cast<double>(toolMemoryLimit()))
            return FailureCause{kCauseTooLarge, strprintf(kAdviceTooLarge, d->width, d->height)};
    }
    // What remains once disk space and picture size are ruled out: the first bytes fit the name,
    // or could not be read, yet the tool failed.
    return FailureCause{kCauseDamaged, kAdviceDamaged};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// A separator ends a component but is absent from startsPath, so a backward walk crosses whole
// folders while a forward walk stops at the next one.
bool endsComponent(char c) {
    return isPathSeparator(c) || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"' || c == ':' ||
           c == ',' || c == ')' || c == ']';
}
bool startsPath(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"' || c == '(' || c == '[' ||
           c == ':' || c == '`';
}

// Every path through a component that begins with `marker` loses the part up
// to and with that component ("/tmp/glimsor-lib-x/gifsicle" reads "gifsicle").
void dropPrefixThrough(std::string& text, std::string_view marker) {
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        size_t from = at;
        while (from > 0 && !startsPath(text[from - 1])) --from;
        size_t end = at + marker.size();
        while (end < text.size() && !endsComponent(text[end])) ++end;
        if (end < text.size() && isPathSeparator(text[end])) ++end;
        text.erase(from, end - from);
        // The text has moved up, so the search resumes at the cut; each round removes at least the
        // marker, which guarantees an end.
        at = from;
    }
}

// A private folder's component goes, with the separator before it.
void dropComponent(std::string& text, std::string_view marker) {
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        // Taking the separator in front and leaving the one behind keeps the path joined: with
        // marker "P", "/tmp/Pab/out.png" becomes "/tmp/out.png".
        const size_t from = at > 0 && isPathSeparator(text[at - 1]) ? at - 1 : at;
        size_t end = at + marker.size();
        while (end < text.size() && !endsComponent(text[end])) ++end;
        text.erase(from, end - from);
        at = from;
    }
}

void replaceDescriptorNames(std::string& text, std::string_view marker, const std::string& path) {
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        size_t end = at + marker.size();
        while (end < text.size() && isDigit(text[end])) ++end;
        // No number follows, so this is not a descriptor name; it stays, and the search moves past
        // it.
        if (end == at + marker.size()) {
            at = end;
            continue;
        }
        text.replace(at, end - at, path);
        // Skips the inserted path, which could itself contain the marker and would otherwise be
        // replaced without end.
        at += path.size();
    }
}

}  // namespace

FailureCause explainFailure(const Error& e, const std::string& path, const std::string& outputFolder) {
    const Facts facts = factsOf(e);
    if (e.declined) {
        if (auto c = declinedCause(facts.fault)) return *c;
    }
    // Nothing was tried: the settings come first, whatever the file.
    if (facts.fault == Fault::badSettings) return FailureCause{kCauseSettings, kAdviceSettings};
    // Its disk was taken out: not a file that is gone.
    if (diskRemoved(path)) return FailureCause{kFaultDiskGone, kAdviceDiskGone};
    const Seen seen = look(path);
    if (seen.missing) return FailureCause{kCauseNotFound, kAdviceNotFound};
    // A code from the system outranks guesses from the content: a full disk is reported as such
    // even if the file is also misnamed.
    if (auto c = systemCause(e, seen)) return *c;
    if (auto c = engineCause(facts.fault)) return *c;
    const std::string ext = extensionOf(path);
    // Has to come before contentCause, where an unknown extension would be treated as a promise of
    // JPEG.
    if (!isImageExtension(ext)) return FailureCause{kCauseUnsupported, kAdviceOnlyOurKinds};
    if (auto c = contentCause(seen, ext)) return *c;
    if (facts.toolFailed) {
        if (auto c = toolCause(seen, ext, outputFolder)) return *c;
    }
    return FailureCause{kCauseUnknown, kAdviceUnknown};
}

std::string failureDetail(const std::string& text, const std::string& path, const std::string& toolFolder) {
    std::string out = text;
    // With an empty folder the prefix would be a lone separator, and every separator in the text
    // would be erased.
    if (!toolFolder.empty()) {
        for (const char sep : {'/', '\\'}) {
            const std::string prefix = toolFolder + sep;
            for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at))
                out.erase(at, prefix.size());
        }
    }
    dropPrefixThrough(out, "glimsor-lib-");
    dropComponent(out, kWorkFolderPrefix);
    dropComponent(out, kUndoFolderPrefix);
    // Done after the folder names are dropped, so that those passes cannot cut pieces out of the
    // user's own path. "/dev/fd/12: bad" with path "a.jpg" reads "a.jpg: bad".
    replaceDescriptorNames(out, "/dev/fd/", path);
    replaceDescriptorNames(out, "/proc/self/fd/", path);
    return out;
}

}  // namespace glimsor
