#pragma once
// One window's life, the same for every backend: make the window, start App,
// show the window once the page has loaded, carry events to the page, ask the
// page before a close that would lose undo, and on the way out hide the
// window, stop the work, wait for the calls still running and destroy it.
// A backend does only what is its own, through WindowBackend.
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "desktop/app.hpp"
#include "desktop/page_assets.hpp"
#include "desktop/shell_context.hpp"

namespace glimsor {

// Writes "Error: <text>" on standard error.
void writeWindowError(const std::string& text);

// Hooks for code that drives a window (the tests), whatever its backend.
struct ShellHooks {
    AssetLookup page;                                       // empty: the stored page
    std::function<void(ShellContext&)> adjustShellContext;  // before App::Startup
    std::function<void()> onShown;                          // once, when the page has first loaded
    // Makes the running compressions end early on the way out; empty: the
    // process-wide stop, which lasts for the rest of the process.
    std::function<void()> stopRunning;
};

// Everything below runs on the window's UI thread, except `post`.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    // Makes the window and its view; fills in the dialogs and drops of `ctx`.
    virtual Status create(ShellContext& ctx) = 0;
    // Loads the page and runs the event loop until `quit`.
    virtual void run() = 0;
    // The page has loaded for the first time.
    virtual void show() = 0;
    // Runs `fn` on the UI thread; callable from any thread.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool pageIsOurs() const = 0;
    virtual void runScript(const std::string& script) = 0;
    // Ends the event loop (and whatever modal loop runs inside it).
    virtual void quit() = 0;
    // The first steps of the way out: hidden, dialogs and drops let go.
    virtual void hide() = 0;
    // Waits for the calls still running; their answers come to this thread.
    virtual void waitForCalls() = 0;
    virtual void destroy() = 0;
    // Shows the error that ends the run, besides its line on standard error.
    virtual void showError(const std::string&) {}
};

class WindowShell {
public:
    WindowShell(App& app, WindowBackend& backend, const ShellHooks& hooks)
        : app_(app), backend_(backend), hooks_(hooks) {}
    WindowShell(const WindowShell&) = delete;
    WindowShell& operator=(const WindowShell&) = delete;

    // The whole life; returns the exit status (1 after an error).
    int run();

    // ---- what the backend reports, on the UI thread
    void pageLoaded();
    // The user (or the system) asks to close: while undo is possible or
    // compressions would be stopped, the page asks the user first and answers
    // through App::CloseWindow.
    void closeRequested();
    // Closes without asking.
    void close();
    // Closes with an error; the first one is reported.
    void fail(const std::string& text);
    // Hides the window, stops the work and waits for the calls (once).
    void stopWork();

    bool closing() const { return closing_; }
    bool shown() const { return shown_; }
    void emitToPage(const std::string& name, const nlohmann::json& args);

    // How long a close request that the page was asked about stays pending:
    // a second close within it closes at once, a later one asks again (the
    // page's dialog may have been dismissed).
    static constexpr std::chrono::seconds kAskedCloseLasts{2};

private:
    ShellContext context();

    App& app_;
    WindowBackend& backend_;
    const ShellHooks& hooks_;
    bool shown_ = false;
    bool closing_ = false;
    bool stopped_ = false;
    std::optional<std::chrono::steady_clock::time_point> askedAt_;
    std::string error_;
};

}  // namespace glimsor
