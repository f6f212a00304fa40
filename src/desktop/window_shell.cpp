#include "desktop/window_shell.hpp"

#include "desktop/bridge_script.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"

namespace glimsor {

void writeWindowError(const std::string& text) { (void)writeStandardError("Error: " + text + "\n"); }

ShellContext WindowShell::context() {
    ShellContext ctx;
    ctx.emit = [this](const std::string& name, const nlohmann::json& args) {
        backend_.post([this, name, args] { emitToPage(name, args); });
    };
    ctx.closeWindow = [this] { backend_.post([this] { close(); }); };
    return ctx;
}

int WindowShell::run() {
    ShellContext ctx = context();
    if (Status made = backend_.create(ctx); !made) {
        error_ = made.error().text;
    } else {
        if (hooks_.adjustShellContext) hooks_.adjustShellContext(ctx);
        // Startup has returned before the page can make its first call.
        app_.Startup(std::move(ctx));
        backend_.run();
    }
    stopWork();
    backend_.destroy();
    if (error_.empty()) return 0;
    writeWindowError(error_);
    backend_.showError(error_);
    return 1;
}

void WindowShell::pageLoaded() {
    if (shown_ || closing_) return;
    shown_ = true;
    backend_.show();
    if (hooks_.onShown) hooks_.onShown();
}

// A second close while the page asks, or a page that is not ours, closes at
// once, so a hung page never keeps the window open.
void WindowShell::closeRequested() {
    const auto now = std::chrono::steady_clock::now();
    const bool asking = askedAt_ && now - *askedAt_ < kAskedCloseLasts;
    const bool costsSomething = app_.UndoPossible() || app_.CompressionsUnderway();
    if (!asking && shown_ && !closing_ && backend_.pageIsOurs() && costsSomething) {
        askedAt_ = now;
        emitToPage(kCloseRequestedEvent, nlohmann::json::array());
        return;
    }
    close();
}

void WindowShell::close() {
    if (closing_) return;
    closing_ = true;
    backend_.quit();
}

void WindowShell::fail(const std::string& text) {
    if (error_.empty()) error_ = text;
    close();
}

void WindowShell::stopWork() {
    closing_ = true;
    if (stopped_) return;
    stopped_ = true;
    backend_.hide();
    // Running compressions stop their tools and remove their work files (the
    // user's files are never touched before a result is complete); nothing
    // may remain when the tool folder is removed after the window is gone.
    app_.Shutdown(hooks_.stopRunning ? hooks_.stopRunning : requestStop);
    backend_.waitForCalls();
}

void WindowShell::emitToPage(const std::string& name, const nlohmann::json& args) {
    if (closing_ || !backend_.pageIsOurs()) return;
    backend_.runScript(eventScript(name, args));
}

}  // namespace glimsor
