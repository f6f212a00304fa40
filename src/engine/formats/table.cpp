/*
 * Picks the format for an extension or a set of options by asking the entries of one fixed table
 * in turn, the first match winning.
 */
#include "engine/formats/table.hpp"

#include <algorithm>

#include "engine/formats/format.hpp"

namespace glimsor {

// A new format is a file of its own and one line here.
const std::vector<const Format*>& formatTable() {
    // Built on the first call, so the initializer of kImageExtensions below can use it during
    // static initialization.
    static const std::vector<const Format*> table{
        &kJpegFormat, &kPngFormat, &kGifFormat, &kWebpFormat, &kHeicFormat,
    };
    return table;
}

const Format* inputFormat(const std::string& ext) {
    // WebP's entry lists no extensions, so a ".webp" name gets nullptr here.
    for (const Format* f : formatTable())
        if (std::ranges::find(f->extensions, ext) != f->extensions.end()) return f;
    return nullptr;
}

const Format* conversionFor(const CompressOptions& o) {
    for (const Format* f : formatTable())
        if (f->convertsTo && f->convertsTo(o)) return f;
    return nullptr;
}

const Format* encoderFor(const CompressOptions& o, const std::string& ext) {
    const Format* own = inputFormat(ext);
    if (!own) return nullptr;
    // A format that converts itself comes before the conversion the options ask for, so its own
    // entry handles that conversion.
    if (own->convertsItself) return own;
    const Format* conversion = conversionFor(o);
    return conversion ? conversion : own;
}

const std::vector<std::string_view> kImageExtensions = [] {
    std::vector<std::string_view> all;
    for (const Format* f : formatTable()) all.insert(all.end(), f->extensions.begin(), f->extensions.end());
    return all;
}();

bool isImageExtension(const std::string& ext) { return inputFormat(ext) != nullptr; }

bool isConvertedOnly(const std::string& ext) {
    const Format* f = inputFormat(ext);
    return f && f->convertsItself;
}

}  // namespace glimsor
