#pragma once
// What both windows and the injected script agree on: the title, the size,
// where the page is served from and the name of the bridge's channel.
namespace glimsor {

inline constexpr const char* kWindowTitle = "Glimsor - 图片压缩工具";
// The window's size and its minimum, in device-independent pixels.
inline constexpr int kWindowWidth = 490;
inline constexpr int kWindowHeight = 800;
inline constexpr int kMinWindowWidth = 400;
inline constexpr int kMinWindowHeight = 600;

// The page's origin: WebKitGTK serves a scheme of its own; WebView2 maps a
// host name of https onto the page's files.
inline constexpr const char* kGtkPageScheme = "app";
inline constexpr const char* kGtkPageHost = "localhost";
inline constexpr const char* kWebView2PageOrigin = "https://app.localhost";

// The script message channel the bridge script posts to.
inline constexpr const char* kBridgeChannel = "glimsor";

}  // namespace glimsor
