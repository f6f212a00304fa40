#pragma once
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under TMPDIR, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// Equal strings, or the file system reports one and the same file for both.
bool sameFile(const std::string& a, const std::string& b);
// Names in a folder, sorted, recursively as relative paths ("sub/a.png").
std::vector<std::string> listTree(const std::string& dir);
// Writes an executable shell script (a stand-in tool).
void writeScript(const std::string& path, const std::string& body);
// Copies the real tool folder into `dir` (optionally leaving some tools out).
void copyTools(const std::string& dir, const std::vector<std::string>& leaveOut = {});

}  // namespace testing_support
