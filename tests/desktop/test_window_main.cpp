// glimsor-test-window: the real window with the real App, driven from standard
// input for tests. One JSON request per line, one JSON answer per line:
//   {"id":1,"js":"return await App.GetSettings();"}  -> {"id":1,"ok":true,"value":...}
//   {"window":true}                                   -> title, sizes, position, uri
//   {"resize":[w,h]}                                  -> the window state once GTK has settled
//   {"dialogs":{"files":[...],"folder":"..."}}        -> later dialogs answer these instead of showing
//   {"screenshot":"/path/shot.png"}                   -> the window's content as a PNG file
//   {"close":true}                                    -> closes the window as the user would
// A line {"ready":true} comes first, once the page has loaded. End of input closes
// the window too.
//
// Options (this program is never shipped, so it may have switches):
//   --page-dir DIR   serve DIR instead of the stored page
//   --tool-folder DIR    run tools from DIR instead of unpacking the stored tool set
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app.hpp"
#include "desktop/gtk/window.hpp"
#include "desktop/page_assets.hpp"
#include "platform/interrupt.hpp"
#include "toolset/toolset.hpp"

using namespace glimsor;
using nlohmann::json;

namespace {

// Answers for the file and folder dialogs, set by a "dialogs" request and read by the replaced
// dialog functions under the mutex. An empty optional lets the real dialog show; an empty file
// list is still an answer.
struct Canned {
    std::mutex mu;
    std::optional<std::vector<std::string>> files;
    std::optional<std::string> folder;
};

// State shared by the input watch, the delayed resize answer and the window hooks. They hold its
// address, so it must outlive the main loop; main keeps it on its stack until runWindow has
// returned.
struct Driver {
    WindowHandle win;
    bool closed = false;
    Canned canned;
    // The flag is set before the window is asked to close, so requests read from then on are
    // answered with "closing", and the end of input does not close it a second time.
    void close() {
        closed = true;
        win.close();
    }
    // Null until the window is created; main releases it only if it was set.
    GIOChannel* input = nullptr;
};

// Compact output keeps each reply on one line, and invalid UTF-8 is replaced instead of throwing.
// The flush is needed because stdout to a pipe is buffered, and the driving test would wait for an
// answer still held here.
void answer(json reply) {
    const std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

json windowState(const WindowHandle& w) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w.window, &width, &height);
    gtk_window_get_position(w.window, &x, &y);
    GtkWidget* view = GTK_WIDGET(w.view);
    // The view has no URI until something is loaded, and a null pointer must not reach the JSON
    // string.
    const char* uri = webkit_web_view_get_uri(w.view);
    return json{{"title", gtk_window_get_title(w.window)},
                {"width", width},
                {"height", height},
                {"contentWidth", gtk_widget_get_allocated_width(view)},
                {"contentHeight", gtk_widget_get_allocated_height(view)},
                {"x", x},
                {"y", y},
                {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window)))},
                {"uri", uri ? uri : ""}};
}

// Carries the request's id to the callback, as scripts finish later and possibly in another order
// than they were sent. It is allocated for each call and deleted by onJsDone.
struct JsCall {
    json id;
};

void onJsDone(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<JsCall*>(data);
    GError* error = nullptr;
    // A null result means the script could not run or threw; the error then carries the message.
    // Otherwise the value is owned here and released below.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    json reply{{"id", call->id}};
    if (!value) {
        reply["ok"] = false;
        reply["error"] = error ? error->message : "unknown error";
        g_clear_error(&error);
    } else {
        reply["ok"] = true;
        // Undefined has no JSON form, so a script that returns nothing is answered with null, as
        // is a value that cannot be converted.
        char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        reply["value"] = text ? json::parse(text, nullptr, false) : json(nullptr);
        g_free(text);
        g_object_unref(value);
    }
    answer(std::move(reply));
    delete call;
}

// Keys are tested in a fixed order and only the first match runs, so a request holding both "js"
// and "window" runs just the script. Script and resize requests are answered later from the main
// loop, the others before this returns.
void handle(Driver& d, const std::string& line) {
    // Parsing without exceptions gives a discarded value for malformed text, which is answered
    // without an id because none could be read.
    json req = json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) {
        answer({{"ok", false}, {"error", "bad request"}});
        return;
    }
    json id = req.value("id", json(nullptr));
    if (d.closed) {
        answer({{"id", id}, {"ok", false}, {"error", "closing"}});
    } else if (req.contains("js")) {
        const std::string body = req["js"].get<std::string>();
        // The text is the body of an async function, which is why a request may use both await and
        // return.
        webkit_web_view_call_async_javascript_function(d.win.view, body.c_str(), static_cast<gssize>(body.size()),
                                                       nullptr, nullptr, nullptr, nullptr, onJsDone, new JsCall{id});
    } else if (req.contains("window")) {
        answer({{"id", id}, {"ok", true}, {"value", windowState(d.win)}});
    } else if (req.contains("resize")) {
        gtk_window_resize(d.win.window, req["resize"][0].get<int>(), req["resize"][1].get<int>());
        // GTK applies a resize asynchronously, so the state is read after 400 ms. The pair keeps
        // the driver and the id until then; the timer fires once and frees it.
        auto* pending = new std::pair<Driver*, json>(&d, id);
        g_timeout_add(
            400,
            [](gpointer p) -> gboolean {
                auto* pr = static_cast<std::pair<Driver*, json>*>(p);
                answer({{"id", pr->second}, {"ok", true}, {"value", windowState(pr->first->win)}});
                delete pr;
                return G_SOURCE_REMOVE;
            },
            pending);
    } else if (req.contains("dialogs")) {
        std::lock_guard lock(d.canned.mu);
        const json& c = req["dialogs"];
        // Each key is taken on its own, so a request naming only "files" leaves an earlier folder
        // answer in place.
        if (c.contains("files")) d.canned.files = c["files"].get<std::vector<std::string>>();
        if (c.contains("folder")) d.canned.folder = c["folder"].get<std::string>();
        answer({{"id", id}, {"ok", true}, {"value", nullptr}});
    } else if (req.contains("screenshot")) {
        // What the X server shows where the window is (the web view draws into
        // its own surface, so the toplevel alone would come out empty).
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(d.win.window));
        GdkPixbuf* shot = nullptr;
        // A window not yet realized has no GDK window; the picture then stays null and the reply
        // says "no window".
        if (gw) {
            int x = 0, y = 0;
            // The origin is in root window coordinates, as the capture below is taken from the
            // root window.
            gdk_window_get_origin(gw, &x, &y);
            shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(gw),
                                              gdk_window_get_height(gw));
        }
        GError* error = nullptr;
        const bool saved =
            shot && gdk_pixbuf_save(shot, req["screenshot"].get<std::string>().c_str(), "png", &error, nullptr);
        if (shot) g_object_unref(shot);
        // A failed save reports GDK's message, success an empty string, and a missing picture
        // without an error "no window".
        answer({{"id", id}, {"ok", saved}, {"error", error ? error->message : saved ? "" : "no window"}});
        g_clear_error(&error);
    } else if (req.contains("close")) {
        // Answered first, so the reply is out before the window starts to close.
        answer({{"id", id}, {"ok", true}, {"value", nullptr}});
        d.close();
    } else {
        answer({{"id", id}, {"ok", false}, {"error", "unknown request"}});
    }
}

// Takes one line per call; continuing keeps the watch, which fires again for lines already
// buffered in the channel.
gboolean onInput(GIOChannel* ch, GIOCondition, gpointer data) {
    auto* d = static_cast<Driver*>(data);
    gchar* raw = nullptr;
    gsize len = 0;
    GIOStatus st = g_io_channel_read_line(ch, &raw, &len, nullptr, nullptr);
    if (st == G_IO_STATUS_NORMAL && raw) {
        // The length includes the line ending, which is stripped below; blank lines get no answer.
        std::string line(raw, len);
        g_free(raw);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) handle(*d, line);
        return G_SOURCE_CONTINUE;
    }
    g_free(raw);
    if (st == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    // Reached at end of input or on a read error. Removing the watch matters, as a closed pipe
    // would otherwise keep triggering it.
    if (!d->closed) d->close();  // input ended
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pageDir, toolFolder;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--page-dir")
            pageDir = argv[i + 1];
        else if (opt == "--tool-folder")
            toolFolder = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    installInterruptHandlers();
    if (toolFolder.empty()) {
        // A failed unpacking is only reported, and the window still opens, with "lib" as the tool
        // folder if no other is known.
        if (auto st = extractLib(); !st) std::fprintf(stderr, "tool set: %s\n", st.error().text.c_str());
        toolFolder = getLibDir().empty() ? "lib" : getLibDir();
    }
    App app(toolFolder);
    Driver driver;

    WindowHooks hooks;
    if (!pageDir.empty()) hooks.page = folderPage(pageDir);
    hooks.adjustShellContext = [&](ShellContext& ctx) {
        // The real functions are copied before being replaced and captured by value, because the
        // new ones call them after this hook has returned.
        auto realFiles = ctx.openFiles;
        auto realFolder = ctx.chooseFolder;
        ctx.openFiles = [&driver, realFiles](const OpenFilesDialog& dlg) -> Result<std::vector<std::string>> {
            {
                std::lock_guard lock(driver.canned.mu);
                if (driver.canned.files) return *driver.canned.files;
            }
            // The lock is already released here. Held while a real dialog is open, it would make a
            // "dialogs" request block the main loop.
            return realFiles(dlg);
        };
        ctx.chooseFolder = [&driver, realFolder](const std::string& title) -> Result<std::string> {
            {
                std::lock_guard lock(driver.canned.mu);
                if (driver.canned.folder) return *driver.canned.folder;
            }
            return realFolder(title);
        };
    };
    // Standard input is watched only once the window handle is stored, so no request can reach
    // handle without a window.
    hooks.onCreated = [&](const WindowHandle& w) {
        driver.win = w;
        driver.input = g_io_channel_unix_new(0);
        g_io_add_watch(driver.input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, &driver);
    };
    hooks.onShown = [] { answer({{"ready", true}}); };

    const int status = runWindow(app, hooks);
    if (driver.input) g_io_channel_unref(driver.input);
    // Cleanup comes before the exit by signal, which would otherwise skip it and leave the
    // unpacked tools behind.
    removeToolFolder();
    if (interruptSignal() != 0) exitWithInterruptSignal();
    return status;
}
