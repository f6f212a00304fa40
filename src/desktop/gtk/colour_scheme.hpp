#pragma once
// Whether the desktop asks for dark windows. GTK 3 looks only at its own
// settings (the theme, GTK_THEME and the prefer-dark setting); the freedesktop
// "color-scheme" setting comes from the settings portal, or from GNOME's
// GSettings where no portal answers. WebKitGTK takes prefers-color-scheme from
// GTK's prefer-dark setting, so a dark desktop turns that on for this process.
#include <cstdint>
#include <optional>
#include <string>

namespace glimsor {

struct ColourSchemeHints {
    std::string gtkThemeEnv{};         // GTK_THEME, such as "Adwaita:dark"
    std::string themeName{};           // GTK's gtk-theme-name
    bool preferDark = false;           // GTK's gtk-application-prefer-dark-theme
    std::optional<uint32_t> portal{};  // org.freedesktop.appearance color-scheme: 1 dark, 2 light, 0 none
    std::string gsettings{};           // org.gnome.desktop.interface color-scheme ("prefer-dark", ...)
};

bool prefersDark(const ColourSchemeHints& hints);

// After gtk_init: reads the hints and, for a dark desktop, sets GTK's
// prefer-dark for this process (web view and dialogs alike). True when dark.
bool followDesktopColourScheme();

}  // namespace glimsor
