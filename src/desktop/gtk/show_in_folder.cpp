/*
 * Shows a file in the desktop's file manager, in two steps. showInFileManager first makes a
 * blocking D-Bus call through askFileManager, and if that fails for whatever reason it launches
 * the default handler for the parent folder. Only a failure of both reaches the caller as an
 * error.
 */
#include "desktop/gtk/show_in_folder.hpp"

#include <gio/gio.h>

#include <memory>

#include "common/strformat.hpp"

namespace glimsor {

namespace {

template <class T>
struct GFree {
    void operator()(T* p) const { g_free(p); }
};
struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Text = std::unique_ptr<char, GFree<char>>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A file manager that waits longer than this is taken for none.
constexpr int kShowItemsTimeoutMs = 5000;

// Errors are freed but not reported, as false is enough to start the fallback. `raw` serves both
// calls: it is still null after a successful connection, as GLib requires of an error pointer
// passed in.
bool askFileManager(const char* uri) {
    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr busError(raw);
    if (!bus) return false;
    const char* uris[] = {uri, nullptr};
    GVariant* reply =
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &raw);
    ErrorPtr callError(raw);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

Status showInFileManager(const std::string& path) {
    std::unique_ptr<GFile, Unref> file(g_file_new_for_path(path.c_str()));
    Text uri(g_file_get_uri(file.get()));
    if (askFileManager(uri.get())) return {};
    std::unique_ptr<GFile, Unref> parent(g_file_get_parent(file.get()));
    // The root folder has no parent, so it is opened itself.
    Text folderUri(g_file_get_uri(parent ? parent.get() : file.get()));
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(folderUri.get(), nullptr, &raw)) return {};
    ErrorPtr error(raw);
    // The launch may fail without setting an error, hence the second text.
    return fail(strprintf("无法打开所在文件夹: %s", error ? error->message : "没有可用的文件管理器"));
}

}  // namespace glimsor
