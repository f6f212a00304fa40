#pragma once
// Small, natural-looking test images written with the format libraries, so the
// encoders under test never make their own fixtures.
#include <string>

namespace testing_support {

void writeJpeg(const std::string& path, int width, int height, int quality = 95, bool progressive = false);
// These 8-bit RGB rows (width * height * 3 bytes), or the shading of writeJpeg when empty.
void writeJpegRgb(const std::string& path, int width, int height, const std::string& rgb, int quality = 95,
                  bool progressive = false);
// `grain`: noise of about that strength on every channel, as a camera's sensor gives.
void writePng(const std::string& path, int width, int height, bool alpha, int grain = 0);
void writeGif(const std::string& path, int width, int height, int frames);

// The pixels of a JPEG, decoded to 8-bit RGB rows; empty when it cannot be read.
std::string readJpegRgb(const std::string& path, int& width, int& height);

// Byte-level variants of those images, as cameras, phones and broken copies make them.
// A PNG of writePng made an animation of `frames` equal frames (acTL, fcTL, fdAT).
std::string animatedPng(const std::string& png, int frames);
// A JPEG of writeJpeg with a restart marker put in the middle of its coded
// data: its decoder loses the rest of that segment.
std::string withMarkerInsideScan(const std::string& jpeg);

}  // namespace testing_support
