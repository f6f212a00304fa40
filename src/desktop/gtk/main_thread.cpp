/*
 * Moves `fn` to the heap for GLib's default main context, whose destroy notify frees it after its
 * single run, in place or queued.
 */
#include "desktop/gtk/main_thread.hpp"

#include <glib.h>

namespace glimsor {

void onMainThread(std::function<void()> fn) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace glimsor
