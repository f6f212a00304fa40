#pragma once
// What the user sees when Windows has no WebView2 runtime (Windows 10 without
// it, Wine): a message box that names what is missing and where to get it.
namespace glimsor::win {

// The message box's text and the one line for standard error.
extern const wchar_t* const kMissingRuntimeMessage;
extern const char* const kMissingRuntimeError;

// Shows the message and waits until the user closes it.
void showMissingRuntime();

// Any other reason the window could not open, shown the same way.
void showWindowError(const char* utf8Text);

}  // namespace glimsor::win
