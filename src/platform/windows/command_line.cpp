#include "platform/windows/command_line.hpp"

#include "platform/windows/wide.hpp"

namespace glimsor::win {

namespace {

void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote.
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // ... and before the closing quote.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

std::wstring buildCommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line;
    // The program name is read by other rules (no escapes); a path cannot hold
    // a quote, so quotes around it are enough.
    line += L'"';
    line += toWide(program);
    line += L'"';
    for (const auto& a : args) {
        line += L' ';
        appendQuoted(line, toWide(a));
    }
    return line;
}

}  // namespace glimsor::win
