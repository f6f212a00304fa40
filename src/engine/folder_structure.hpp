#pragma once
// Files taken from a chosen or dropped folder keep that folder's structure in
// the custom output folder: "<out>/<folder name>/<path below it>".
#include <string>

#include "common/error.hpp"

namespace glimsor {

// The folder below the output folder that `path`, a file from the folder
// `root`, goes to: root's own name, then the folders between root and the
// file ("旅行/2023" for root ".../旅行" and ".../旅行/2023/1.jpg"). An error
// when the file is not below root.
Result<std::string> subfolderFor(const std::string& root, const std::string& path);

// A relative folder that stays inside whatever it is joined to: not empty, no
// root, no drive letter, no "." or ".." element.
bool staysInside(const std::string& relative);

}  // namespace glimsor
