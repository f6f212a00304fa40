/*
 * Shows GTK's file and folder choosers for callers on other threads. run() queues the work on the
 * main thread and blocks on a future. On the main thread the chooser is built, shown and recorded
 * in open_. From then on either onResponse or closeAll ends it, and whichever does so takes the
 * Open out of the set, fills its promise and deletes it.
 */
#include "desktop/gtk/dialogs.hpp"

#include <cctype>
#include <future>

#include "desktop/gtk/main_thread.hpp"

namespace glimsor {

// Owned by the queued closure until the chooser is shown, then by open_; freed by the code that
// fills the promise.
struct Dialogs::Open {
    Dialogs* owner = nullptr;
    GtkFileChooserNative* chooser = nullptr;
    std::promise<std::vector<std::string>> answer;  // paths; empty when cancelled
};

void Dialogs::onResponse(GtkNativeDialog* dialog, gint response, gpointer p) {
    auto* open = static_cast<Open*>(p);
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        // GTK hands over both the list and each name in it, so the names are freed one by one and
        // the list after them.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    // Taken out of the set before the delete, so that closeAll can't meet a freed entry.
    open->owner->open_.erase(open);
    g_object_unref(open->chooser);
    open->answer.set_value(std::move(paths));
    delete open;
}

// Must not be called on the main thread: get() would then block the very loop that has to deliver
// the response.
std::vector<std::string> Dialogs::run(std::function<GtkFileChooserNative*()> make) {
    auto* open = new Open;
    open->owner = this;
    // Taken before the closure is queued, since the main thread may answer and delete `open`
    // before this thread goes on.
    std::future<std::vector<std::string>> answer = open->answer.get_future();
    onMainThread([this, open, make = std::move(make)] {
        // closeAll may have run while this closure was queued; no later response would come, so
        // the caller is answered here.
        if (closed_) {
            open->answer.set_value({});
            delete open;
            return;
        }
        open->chooser = make();
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->chooser), TRUE);
        open_.insert(open);
        g_signal_connect(open->chooser, "response", G_CALLBACK(onResponse), open);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->chooser));
    });
    return answer.get();
}

Result<std::vector<std::string>> Dialogs::askFiles(const OpenFilesDialog& d) {
    return run([this, d] {
        GtkFileChooserNative* c =
            gtk_file_chooser_native_new(d.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(c), TRUE);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, d.filterName.c_str());
        for (const auto& p : caselessPatterns(d.pattern)) gtk_file_filter_add_pattern(filter, p.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(c), filter);  // takes the filter
        return c;
    });
}

Result<std::string> Dialogs::askFolder(const std::string& title) {
    std::vector<std::string> paths = run([this, title] {
        return gtk_file_chooser_native_new(title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
                                           nullptr);
    });
    // A cancelled dialog gives an empty string, not an error.
    return paths.empty() ? std::string() : paths.front();
}

void Dialogs::closeAll() {
    // Set first, so that requests still queued are answered empty by run's closure.
    closed_ = true;
    for (Open* open : std::set<Open*>(open_)) {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(open->chooser));
        // The handler holds `open`, which is deleted below; a later response must not reach it.
        g_signal_handlers_disconnect_by_data(open->chooser, open);
        g_object_unref(open->chooser);
        open->answer.set_value({});
        delete open;
    }
    open_.clear();
}

std::vector<std::string> caselessPatterns(const std::string& pattern) {
    std::vector<std::string> out;
    size_t start = 0;
    // With <=, the last piece is handled too; start then becomes size + 1 and the loop ends. "
    // *.Jp2 ;;*.png" gives "*.[jJ][pP]2" and "*.[pP][nN][gG]": blanks are trimmed and the empty
    // piece is dropped.
    while (start <= pattern.size()) {
        size_t end = pattern.find(';', start);
        if (end == std::string::npos) end = pattern.size();
        std::string p = pattern.substr(start, end - start);
        while (!p.empty() && std::isspace(static_cast<unsigned char>(p.front()))) p.erase(0, 1);
        while (!p.empty() && std::isspace(static_cast<unsigned char>(p.back()))) p.pop_back();
        if (!p.empty()) {
            std::string q;
            for (char c : p) {
                const auto u = static_cast<unsigned char>(c);
                if (std::isalpha(u) && u < 0x80) {
                    q += '[';
                    q += static_cast<char>(std::tolower(u));
                    q += static_cast<char>(std::toupper(u));
                    q += ']';
                } else {
                    q += c;
                }
            }
            out.push_back(std::move(q));
        }
        start = end + 1;
    }
    return out;
}

}  // namespace glimsor
