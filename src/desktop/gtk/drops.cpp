#include "desktop/gtk/drops.hpp"

#include <string>
#include <vector>

namespace glimsor {

namespace {
constexpr const char* kUriListTarget = "text/uri-list";
}

void DropTarget::attach(GtkWidget* view) {
    // Ours run before the web view's own handlers: the drop and the data asked
    // for it are taken here, while enter, motion and leave go on to the page.
    g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
}

void DropTarget::close() {
    closed_ = true;
    setPending(nullptr);
}

void DropTarget::setPending(GdkDragContext* ctx) {
    if (ctx) g_object_ref(ctx);
    if (pending_) g_object_unref(pending_);
    pending_ = ctx;
}

gboolean DropTarget::onDragDrop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer self) {
    auto* t = static_cast<DropTarget*>(self);
    GdkAtom uriList = gdk_atom_intern_static_string(kUriListTarget);
    bool offersUris = false;
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == uriList) offersUris = true;
    // Anything but files from outside (say, an image dragged within the page)
    // stays the page's.
    if (!offersUris || gtk_drag_get_source_widget(ctx) != nullptr) return FALSE;
    t->setPending(ctx);
    gtk_drag_get_data(w, ctx, uriList, time);
    return TRUE;
}

void DropTarget::onDragDataReceived(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                                    guint time, gpointer self) {
    auto* t = static_cast<DropTarget*>(self);
    // Data the web view asked for while the drag moves is its own business.
    if (ctx != t->pending_ || gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(kUriListTarget))
        return;
    t->setPending(nullptr);
    g_signal_stop_emission_by_name(w, "drag-data-received");

    // File names as the file system has them: bytes, not necessarily UTF-8.
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u) {
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(file);
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
    if (!paths.empty() && t->handler_ && !t->closed_) t->handler_(x, y, paths);
}

}  // namespace glimsor
