/*
 * Decides whether the window should be dark and tells GTK so. followDesktopColourScheme first
 * gathers the cheap hints, from the environment and the GTK settings, and lets prefersDark judge
 * them. If they do not say dark, it asks the desktop portal and, failing that, GSettings, then
 * judges again. A source that is missing leaves its hint unset, and with no hint at all the result
 * is light.
 */
#include "desktop/gtk/colour_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/files.hpp"

namespace glimsor {

namespace {

// An answer from the portal must not hold up the window for long.
constexpr int kPortalTimeoutMs = 500;

// Ignores the case of ASCII letters in the name: "Adwaita-dark" and "Yaru-DARK" match, while
// "dark" alone is too short.
bool endsWithDark(std::string_view name) {
    constexpr std::string_view dark = "-dark";
    if (name.size() < dark.size()) return false;
    return std::equal(dark.begin(), dark.end(), name.end() - static_cast<std::ptrdiff_t>(dark.size()),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b); });
}

// GLib would start a bus of its own (dbus-launch) where there is none.
bool hasSessionBus() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    // An address that is unset or empty leads here, where a "bus" entry in the runtime folder also
    // counts as a session bus.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && pathExists(std::string(runtime) + "/bus");
}

// Gives nullopt when there is no bus, no answer in time or a value of another type; the caller
// then falls back to GSettings.
std::optional<uint32_t> portalColourScheme() {
    if (!hasSessionBus()) return std::nullopt;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    // Blocks the caller for up to the timeout. The flag keeps the call from launching a portal
    // that is not running.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Older portals wrap the value once more.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        // The inner value comes with a reference of its own, so the outer one can be released
        // before the loop goes a level deeper.
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    std::optional<uint32_t> scheme;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return scheme;
}

// Only where the schema is installed: GSettings aborts on an unknown one.
std::string gnomeColourScheme() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return {};
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return {};
    std::string scheme;
    // Reading a key that the schema lacks would abort as well, so a schema without this key gives
    // the empty string.
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar* value = g_settings_get_string(settings, "color-scheme");
        scheme = value ? value : "";
        g_free(value);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return scheme;
}

}  // namespace

// Ranks the hints from strongest to weakest. preferDark and the theme name can only say dark; when
// they don't, the next hint is asked. A non-empty GTK_THEME or an answer from the portal settles
// it either way.
bool prefersDark(const ColourSchemeHints& h) {
    if (h.preferDark) return true;
    if (!h.gtkThemeEnv.empty()) {
        const size_t colon = h.gtkThemeEnv.find(':');
        // "Adwaita:dark" is dark and "Adwaita:light" is not. With a colon only the part after it
        // counts, so "X-dark:light" is light.
        if (colon != std::string::npos) return h.gtkThemeEnv.compare(colon + 1, std::string::npos, "dark") == 0;
        return endsWithDark(h.gtkThemeEnv);
    }
    if (endsWithDark(h.themeName)) return true;
    // Any answer other than 1 means light here and keeps GSettings from being considered.
    if (h.portal) return *h.portal == 1;
    return h.gsettings == "prefer-dark";
}

bool followDesktopColourScheme() {
    GtkSettings* gtk = gtk_settings_get_default();
    ColourSchemeHints hints;
    if (const char* env = std::getenv("GTK_THEME")) hints.gtkThemeEnv = env;
    if (gtk) {
        gchar* theme = nullptr;
        gboolean preferDark = FALSE;
        g_object_get(gtk, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
        hints.themeName = theme ? theme : "";
        hints.preferDark = preferDark;
        g_free(theme);
    }
    // The portal may hold up the start until its timeout, so it is asked only while the outcome is
    // not yet dark.
    if (!prefersDark(hints)) {
        hints.portal = portalColourScheme();
        if (!hints.portal) hints.gsettings = gnomeColourScheme();
    }
    const bool dark = prefersDark(hints);
    // Only a dark result is written; a light one leaves the GTK setting as it was. Without
    // GtkSettings the caller still gets the answer.
    if (dark && gtk) g_object_set(gtk, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    return dark;
}

}  // namespace glimsor
