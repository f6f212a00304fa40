/*
 * Blocking message boxes for the case where the window cannot open, with no owner window, so they
 * work before any window of the program exists.
 */
#include "desktop/win32/missing_runtime.hpp"

#include <windows.h>

#include <string>

#include "desktop/win32/host_window.hpp"

namespace glimsor::win {

const wchar_t* const kMissingRuntimeMessage =
    L"无法打开窗口：这台电脑没有安装 Microsoft Edge WebView2 运行时。\n\n"
    L"本程序的界面由 WebView2 运行时显示。请从微软网站下载并安装 WebView2 运行时（“常青版”，Evergreen）：\n"
    L"https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/\n\n"
    L"安装完成后重新启动本程序。\n\n"
    L"不打开窗口也可以压缩：在命令行中把图片文件或文件夹作为参数传给本程序，"
    L"或把它们拖放到 glimsor.exe 的图标上。";

const char* const kMissingRuntimeError = "未安装 Microsoft Edge WebView2 运行时，窗口无法打开";

void showMissingRuntime() {
    MessageBoxW(nullptr, kMissingRuntimeMessage, hostWindowTitle(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void showWindowError(const char* utf8Text) {
    std::wstring text = L"窗口无法打开：\n\n";
    // With length -1 the count includes the terminating null: "abc" gives 4 for a string of 3.
    // Empty text gives 1 and a failed conversion 0, and both leave the heading alone.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8Text, -1, nullptr, 0);
    if (n > 1) {
        std::wstring w(static_cast<size_t>(n - 1), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8Text, -1, w.data(), n);
        text += w;
    }
    MessageBoxW(nullptr, text.c_str(), hostWindowTitle(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace glimsor::win
