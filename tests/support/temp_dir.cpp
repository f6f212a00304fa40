/*
 * Gives tests a folder of their own and helpers to read, write, list and compare files. Names are
 * UTF-8 strings outside and pass through native() and utf8() on their way to and from
 * std::filesystem. Making the folder throws when it fails, while removing it ignores errors, since
 * a destructor must not throw. readFile and writeFile report no failure: a file that cannot be
 * opened reads as an empty string.
 */
#include "support/temp_dir.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// Paths are UTF-8 in the program, whatever the system's narrow code page.
fs::path native(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// u8string() holds char8_t in C++20, which does not convert to std::string, so the bytes are
// copied over.
std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

TempDir::TempDir() {
    // TMPDIR (else /tmp) on POSIX, TMP or TEMP on Windows.
    const fs::path base = fs::temp_directory_path();
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = base / ("glimsor-test-" + std::to_string(rd() % 100000000));
        std::error_code ec;
        // For a folder that is already there create_directory returns false without an error, so
        // another run's folder is never taken over; the next attempt draws a new number.
        if (fs::create_directory(p, ec) && !ec) {
            // Replaces the mode that the umask left: the owner alone may enter.
            fs::permissions(p, fs::perms::owner_all, ec);
            path_ = utf8(p);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    const fs::path root = native(path_);
    // Tests may leave unreadable modes (or read-only files) behind; open them up first.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // A code of its own: a mode that cannot be changed must not end the walk, which stops once
        // `ec` is set.
        std::error_code ignored;
        // permissions() follows links and would change a file outside the folder. The mode is set
        // before increment() descends, so a folder that was unreadable can then be entered.
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(),
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            ignored);
    }
    fs::remove_all(root, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(native(path), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still exists.
    return fs::exists(fs::symlink_status(native(path), ec));
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    // Different strings need both files to be there: if either stat fails, they are not the same.
    auto sa = glimsor::statPath(a), sb = glimsor::statPath(b);
    return sa && sb && sa->identity == sb->identity;
}

std::vector<std::string> listTree(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    const fs::path root = native(dir);
    // Folders are listed as well as files, with forward slashes on every platform. A missing
    // folder gives an empty list, and an error on the way ends the walk early.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(utf8(it->path().lexically_relative(root).generic_u8string()));
    std::sort(out.begin(), out.end());
    return out;
}

void writeScript(const std::string& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(native(path), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
}

void copyTools(const std::string& dir, const std::vector<std::string>& leaveOut) {
    fs::create_directories(native(dir));
    for (const auto& e : fs::directory_iterator(native(GLIMSOR_TOOL_FOLDER))) {
        const std::string name = utf8(e.path().filename());
        // Names must match whole, with any extension the tool's file has.
        if (std::find(leaveOut.begin(), leaveOut.end(), name) != leaveOut.end()) continue;
        fs::copy_file(e.path(), native(dir) / e.path().filename(), fs::copy_options::overwrite_existing);
    }
}

}  // namespace testing_support
