// glimsor-test-drag-source X Y PATH...: a small window at (X, Y) from which the
// given files can be dragged, as a file manager offers them (text/uri-list).
// Prints "ready" once it is on screen and "end" when the drag is over.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Filled before the main loop starts and unchanged afterwards. It is global because the signal
// handlers are captureless lambdas turned into plain function pointers.
std::vector<std::string> g_uris;

void say(const char* what) {
    std::printf("%s\n", what);
    // Output to a pipe is buffered in blocks, so without the flush a waiting reader would not see
    // the word in time.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s X Y PATH...\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    for (int i = 3; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        // g_filename_to_uri returns null for a relative path, which is then skipped silently;
        // g_free accepts null.
        if (uri) g_uris.emplace_back(uri);
        g_free(uri);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    // A label has no window of its own to receive button presses, so the event box catches the
    // drag.
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
    gtk_container_add(GTK_CONTAINER(window), box);

    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                         std::vector<gchar*> list;
                         for (auto& u : g_uris) list.push_back(u.data());
                         // GTK finds the end of the list by this null. The vector can be local
                         // because the call encodes the strings into the selection data before
                         // returning.
                         list.push_back(nullptr);
                         gtk_selection_data_set_uris(data, list.data());
                     }),
                     nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                         say("end");
                         // The loop runs for another 200 ms after "end", leaving GTK time for
                         // events still pending.
                         g_timeout_add(
                             200,
                             [](gpointer) -> gboolean {
                                 gtk_main_quit();
                                 return G_SOURCE_REMOVE;
                             },
                             nullptr);
                     }),
                     nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         // Being mapped doesn't mean the window is already drawn, so "ready" waits
                         // 300 ms more.
                         g_timeout_add(
                             300,
                             [](gpointer) -> gboolean {
                                 say("ready");
                                 return G_SOURCE_REMOVE;
                             },
                             nullptr);
                         // FALSE lets other handlers of the event run as well.
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Never outlive a test that lost track of us.
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
            // This also ends with exit status 0, so only a missing "end" tells a timeout from a
            // finished drag.
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
