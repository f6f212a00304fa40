#include "engine/jpeg_density.hpp"

#include <cstring>

#include "engine/messages.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

void putBe16(std::string& s, size_t at, int v) {
    s[at] = static_cast<char>((v >> 8) & 0xFF);
    s[at + 1] = static_cast<char>(v & 0xFF);
}

bool hasJfifSegment(const std::string& jpeg) {
    // FF D8, FF E0, a length of at least 16, "JFIF\0".
    return jpeg.size() >= 20 && jpeg.compare(2, 2, "\xFF\xE0") == 0 &&
           ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5])) >= 16 &&
           jpeg.compare(6, 5, std::string("JFIF\0", 5)) == 0;
}

}  // namespace

Status setJpegDensity(const File& folder, const std::string& name, int dpi) {
    auto in = openEntryForReading(folder, name);
    if (!in) return fail(in.error());
    auto st = statFile(*in);
    if (!st) return fail(st.error());
    auto read = readUpTo(*in, st->size);
    if (!read) return fail(read.error());
    in->reset();
    std::string jpeg = std::move(*read);
    if (static_cast<int64_t>(jpeg.size()) != st->size || jpeg.compare(0, 2, "\xFF\xD8") != 0)
        return fail(kResultNotJpeg);
    if (!hasJfifSegment(jpeg)) {
        // Version 1.01, no thumbnail; the density is filled in below.
        jpeg.insert(2, std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00", 18));
    }
    jpeg[13] = 1;  // dots per inch
    putBe16(jpeg, 14, dpi);
    putBe16(jpeg, 16, dpi);

    // Written beside the result and renamed over it, so that a failure leaves
    // the tool's result whole.
    const std::string part = name + ".density";
    auto out = createEntry(folder, part, 0666);
    if (!out) return fail(out.error());
    if (auto w = writeAll(*out, jpeg.data(), jpeg.size()); !w) return fail(w.error());
    if (auto c = closeFile(*out); !c) return fail(c.error());
    return renameEntry(folder, part, folder, name);
}

}  // namespace glimsor
