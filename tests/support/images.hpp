#pragma once
// Small, natural-looking test images written with the format libraries, so the
// encoders under test never make their own fixtures.
#include <string>

namespace testing_support {

void writeJpeg(const std::string& path, int width, int height, int quality = 95, bool progressive = false);
void writePng(const std::string& path, int width, int height, bool alpha);
void writeGif(const std::string& path, int width, int height, int frames);

}  // namespace testing_support
