#pragma once
// The command line: resizer [switches] INPUT OUTPUT.
#include <string>
#include <vector>

#include "picture.hpp"
#include "scale.hpp"

namespace resizer {

struct Arguments {
    std::string input, output;
    bool ppm = false;  // else PNG, by the output's ending
    Target target;
    int orientation = 1;
    bool flatten = false;
    std::string iccPath;  // empty: the profile is not wanted
    int dpi = 0;
    // Quick: a JPEG is decoded only as large, and of a progressive one only as
    // far, as a preview for the --fit box needs.
    bool draft = false;
    // For an encoder's quick estimate: every Nth band of 8 rows, as stored
    // (not turned, not scaled); 0 for the whole picture.
    int bands = 0;
};

Result<Arguments> parseArguments(const std::vector<std::string>& args);

}  // namespace resizer
