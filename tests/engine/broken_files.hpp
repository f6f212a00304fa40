#pragma once
// Broken and hostile files, and the checks that a run over them damaged
// nothing: shared by the tests of every platform (no process handling here).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A file cut off halfway, as a broken download leaves it.
std::string firstHalf(const std::string& s);

void putBe32(std::string& out, uint32_t v);
// A PNG chunk with its length and a correct CRC.
void pngChunk(std::string& out, const std::string& type, const std::string& data);

// Fills `dir` with whole images, and with cut, empty, mislabelled ones, whole
// ones with data after their end, and ones with broken metadata.
void writeBrokenFiles(const std::string& dir);

// A real small JPEG whose frame header is patched to claim w x h, cut off
// shortly after the scan header.
void writeJpegBomb(const std::string& path, int w, int h);

// 8-bit RGB; transparency is composed over white. Empty when it does not decode.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool empty() const { return rgb.empty(); }
};

Pixels decode(const std::string& path);

// What a file held before a run, to judge what the run did to it.
struct Before {
    std::string bytes;
    Pixels pixels;
};

std::map<std::string, Before> snapshot(const std::string& dir);

// Nothing damaged: a file is either untouched, or it now holds a marked image of
// the same kind that shows the same picture at the same size.
void expectUndamaged(const std::string& path, const Before& before);

// The folder run's report, per file: the text after "name (size) ... ".
std::map<std::string, std::vector<std::string>> outcomesByFile(const std::string& out);

// Checks a folder run: every image file got exactly one outcome, nothing in
// the folder was damaged, and no file was added or left behind anywhere.
void expectOneOutcomeEachAndNothingDamaged(const std::string& out, const std::string& dir,
                                           const std::map<std::string, Before>& before, const std::string& tmpdir);

// The report of a run over `dir` after writeBrokenFiles (plus whatever else the
// caller added): the folder's line, one outcome each, nothing damaged or left
// behind, and the whole images (those with data after them too) compressed.
void expectBrokenFolderReport(const std::string& out, const std::string& dir,
                              const std::map<std::string, Before>& before, const std::string& tmpdir);

}  // namespace testing_support
