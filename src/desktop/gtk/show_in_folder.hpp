#pragma once
// "打开所在文件夹" on Linux: the desktop's file manager is asked to show the
// file selected (org.freedesktop.FileManager1.ShowItems on the session bus);
// where none answers, the folder opens with its default handler. Any thread.
#include <string>

#include "common/error.hpp"

namespace glimsor {

Status showInFileManager(const std::string& path);

}  // namespace glimsor
