// Process entry: unpack the tool set, run one mode, clean up.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "common/strformat.hpp"
#include "platform/arguments.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/system.hpp"
#include "toolset/toolset.hpp"
#ifdef GLIMSOR_WITH_DESKTOP
#include "desktop/entry/desktop_entry.hpp"
#endif

using namespace glimsor;

namespace {
constexpr const char* kExtractFailed = "提取压缩工具失败: %s\n";
}

int main(int argc, char** argv) {
    prepareProcess();
    installInterruptHandlers();
    const std::vector<std::string> args = programArguments(argc, argv);

    // A command line that cannot be read touches nothing, not even the tools.
    std::optional<CliRequest> request;
    if (!args.empty()) {
        auto parsed = parseCommandLine(args);
        if (!parsed) {
            (void)writeStandardError(parsed.error().text + "\n");
            return kUsageStatus;
        }
        if (parsed->help || parsed->version) {
            (void)writeStandardOutput(parsed->help ? usageText() : versionText());
            return 0;
        }
        request = std::move(*parsed);
    }

    // Without its tools neither mode can do anything: no window to show an
    // empty promise in either.
    if (auto st = extractLib(); !st) {
        std::string msg = strprintf(kExtractFailed, st.error().text.c_str());
        (void)writeStandardError(msg);
        return 1;
    }

    int status = 0;
    if (!request) {
#ifdef GLIMSOR_WITH_DESKTOP
        auto gui = runDesktopModule();
        if (!gui) {
            std::string msg = strprintf("Error: %s\n", gui.error().text.c_str());
            (void)writeStandardError(msg);
            status = 1;
        } else {
            status = *gui;
        }
#else
        std::string msg = "Error: this build has no desktop window\n";
        (void)writeStandardError(msg);
        status = 1;
#endif
    } else {
        status = runCLI(*request);
    }

    removeToolFolder();
    if (interruptSignal() != 0) exitWithInterruptSignal();
    return status;
}
