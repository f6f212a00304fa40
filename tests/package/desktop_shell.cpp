// The two things a desktop shell does with an installed program that the
// package test needs to see done:
//
//   glimsor-test-desktop-shell launcher <entry.desktop> <picture.png>
//       finds the entry's icon through the icon theme, as a menu does, at 48
//       and 256 pixels; prints "icon <size> <file>" for each; draws the entry
//       as a launcher tile (icon above its name) and saves that picture.
//   glimsor-test-desktop-shell wm-class <window id>
//       prints the window's WM_CLASS, instance and class, which a launcher
//       matches against the entry's StartupWMClass.
//   glimsor-test-desktop-shell close <window id>
//       asks a window to close as a window manager's close button does.
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/x11_window.hpp"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "desktop-shell: %s\n", message.c_str());
    return 1;
}

GtkWidget* tile(GdkPixbuf* icon, const char* name) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(icon), FALSE, FALSE, 0);
    GtkWidget* label = gtk_label_new(name);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_widget_set_valign(box, GTK_ALIGN_END);
    return box;
}

int launcher(const char* entryPath, const char* picturePath) {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    GDesktopAppInfo* entry = g_desktop_app_info_new_from_filename(entryPath);
    if (!entry) return fail(std::string(entryPath) + " is not a usable desktop entry");
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(entry));
    if (!icon) return fail("the entry names no icon");
    const char* name = g_app_info_get_name(G_APP_INFO(entry));

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 32);
    for (int size : {48, 256}) {
        GtkIconInfo* found =
            gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, size, GTK_ICON_LOOKUP_USE_BUILTIN);
        if (!found) return fail("the icon theme has no icon for the entry at " + std::to_string(size) + " px");
        const char* file = gtk_icon_info_get_filename(found);
        std::printf("icon %d %s\n", size, file ? file : "(built in)");
        GError* error = nullptr;
        GdkPixbuf* pixels = gtk_icon_info_load_icon(found, &error);
        if (!pixels) return fail(std::string("cannot load the icon: ") + error->message);
        gtk_box_pack_start(GTK_BOX(row), tile(pixels, name), FALSE, FALSE, 0);
        g_object_unref(pixels);
        g_object_unref(found);
    }

    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_set_border_width(GTK_CONTAINER(window), 24);
    gtk_container_add(GTK_CONTAINER(window), row);
    gtk_widget_show_all(window);
    while (gtk_events_pending()) gtk_main_iteration();
    GdkPixbuf* picture = gtk_offscreen_window_get_pixbuf(GTK_OFFSCREEN_WINDOW(window));
    if (!picture) return fail("nothing was drawn");
    GError* error = nullptr;
    if (!gdk_pixbuf_save(picture, picturePath, "png", &error, nullptr))
        return fail(std::string("cannot save the picture: ") + error->message);
    g_object_unref(picture);
    gtk_widget_destroy(window);
    g_object_unref(entry);
    return 0;
}

int printWmClass(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open the display");
    XClassHint hint{};
    const bool found = XGetClassHint(display, window, &hint) != 0;
    if (found) {
        std::printf("%s %s\n", hint.res_name, hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XCloseDisplay(display);
    return found ? 0 : fail("the window has no WM_CLASS");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "launcher" && argc == 4) return launcher(argv[2], argv[3]);
    if (command == "wm-class" && argc == 3) return printWmClass(std::strtoul(argv[2], nullptr, 0));
    if (command == "close" && argc == 3) {
        return sendDeleteWindow(std::strtoul(argv[2], nullptr, 0)) ? 0 : fail("cannot open the display");
    }
    std::fprintf(stderr,
                 "usage: %s launcher <entry.desktop> <picture.png> | wm-class <window id> | close <window id>\n",
                 argv[0]);
    return 2;
}
