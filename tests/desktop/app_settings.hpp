#pragma once
// The settings the App tests compress with: fixed, so that a change of the
// defaults does not change what the tests check.
#include <string>
#include <utility>

#include "desktop/page_records.hpp"

namespace testing_support {

inline glimsor::Settings settings(std::string mode = "replace", std::string dir = "", int format = 0) {
    glimsor::Settings s;
    s.outputMode = std::move(mode);
    s.outputDir = std::move(dir);
    s.format = format;
    s.jpegQuality = 67;
    s.pngQualityMin = 10;
    s.pngQualityMax = 98;
    s.gifLossy = 30;
    s.threads = 4;
    return s;
}

}  // namespace testing_support
