#pragma once
// The open-files and folder dialogs: asked for from any thread, shown on the
// main thread, answered exactly once (by the user, or empty when the window
// closes).
#include <gtk/gtk.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "desktop/shell_context.hpp"

namespace glimsor {

class Dialogs {
public:
    Dialogs() = default;
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;

    void setParent(GtkWindow* parent) { parent_ = parent; }
    // Block the calling thread (never the main thread) until answered.
    Result<std::vector<std::string>> askFiles(const OpenFilesDialog& d);
    Result<std::string> askFolder(const std::string& title);
    // Answers every open dialog with nothing, and every later one at once (main thread).
    void closeAll();

    struct Open;  // one dialog on screen

private:
    std::vector<std::string> run(std::function<GtkFileChooserNative*()> make);
    static void onResponse(GtkNativeDialog* dialog, gint response, gpointer open);

    GtkWindow* parent_ = nullptr;
    std::set<Open*> open_;  // main thread only
    bool closed_ = false;   // main thread only
};

// The patterns of a ";"-separated filter, each made to match any letter case
// ("*.jpg" -> "*.[jJ][pP][gG]"), since GTK's patterns are case-sensitive.
std::vector<std::string> caselessPatterns(const std::string& pattern);

}  // namespace glimsor
