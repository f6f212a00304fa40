#pragma once
// The table of formats: which one compresses a file, and what the program
// takes for an image.
#include <string>
#include <string_view>
#include <vector>

#include "engine/options.hpp"

namespace glimsor {

struct Format;

// Every entry, in the table's order.
const std::vector<const Format*>& formatTable();

// The format that reads an input of this extension (lower-case, as
// extensionOf gives it); nullptr for none.
const Format* inputFormat(const std::string& ext);
// The format the options ask every image to be converted to; nullptr when
// each keeps its own.
const Format* conversionFor(const CompressOptions& o);
// The format whose tools make the result: the conversion the options ask
// for, else the input's own; nullptr for an input no format reads.
const Format* encoderFor(const CompressOptions& o, const std::string& ext);

// The extensions of the images the program compresses, lower-case, from the
// table. The page and the open-files dialog are given this list.
extern const std::vector<std::string_view> kImageExtensions;
// One of kImageExtensions (already lower-cased, as extensionOf gives it).
bool isImageExtension(const std::string& ext);
// An image the program only converts (HEIC): the command line takes it only
// when it is asked for a format, and passes it over otherwise, as ever.
bool isConvertedOnly(const std::string& ext);

}  // namespace glimsor
