// The one place where the end of a tool's run is put into words. The engine
// shows these texts in its failure lines, so both systems must say the same.
#include "common/strformat.hpp"
#include "platform/process.hpp"

namespace glimsor {

namespace {

const char* signalWording(Signal s) {
    switch (s) {
        case Signal::killed: return "killed";
        case Signal::interrupt: return "interrupt";
        case Signal::terminated: return "terminated";
        case Signal::hangup: return "hangup";
        case Signal::segmentationFault: return "segmentation fault";
        case Signal::aborted: return "aborted";
        case Signal::busError: return "bus error";
        case Signal::floatingPointException: return "floating point exception";
        case Signal::illegalInstruction: return "illegal instruction";
        case Signal::brokenPipe: return "broken pipe";
        case Signal::cpuTimeLimit: return "CPU time limit exceeded";
        case Signal::fileSizeLimit: return "file size limit exceeded";
        case Signal::none:
        case Signal::unnamed: break;
    }
    return nullptr;
}

// Windows reports a crash as an NTSTATUS exit code (error severity, top bits 11).
constexpr int64_t kNtStatusError = 0xC0000000;

const char* exceptionWording(int64_t code) {
    switch (code) {
        case 0xC0000005: return "access violation";
        case 0xC00000FD: return "stack overflow";
        case 0xC0000409: return "stack buffer overrun";
        case 0xC0000017: return "out of memory";
        default: return nullptr;
    }
}

}  // namespace

std::string describeEnd(const ProcessResult& r) {
    if (r.signal != Signal::none) {
        if (const char* w = signalWording(r.signal)) return strprintf("signal: %s", w);
        return strprintf("signal: %d", r.signalNumber);
    }
    const int64_t code = r.exitCode.value_or(0);
    if (const char* w = exceptionWording(code)) return strprintf("exception: %s", w);
    if (code >= kNtStatusError) return strprintf("exit status 0x%08llX", static_cast<unsigned long long>(code));
    return strprintf("exit status %lld", static_cast<long long>(code));
}

}  // namespace glimsor
