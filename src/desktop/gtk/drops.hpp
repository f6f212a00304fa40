#pragma once
// Files dropped onto the web view from outside: their paths go to the drop
// handler App registered; every other drag stays the page's.
#include <gtk/gtk.h>

#include "desktop/shell_context.hpp"

namespace glimsor {

class DropTarget {
public:
    DropTarget() = default;
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;
    ~DropTarget() { close(); }

    // Connects to the view's drag signals, ahead of the view's own handlers.
    void attach(GtkWidget* view);
    void setHandler(ShellContext::DropHandler handler) { handler_ = std::move(handler); }
    // No drop is handed on after this (main thread).
    void close();

private:
    static gboolean onDragDrop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
    static void onDragDataReceived(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data,
                                   guint info, guint time, gpointer self);
    // Held so that its address cannot come back as another drag's while we wait.
    void setPending(GdkDragContext* ctx);

    ShellContext::DropHandler handler_;
    GdkDragContext* pending_ = nullptr;  // the drop whose data we asked for
    bool closed_ = false;
};

}  // namespace glimsor
