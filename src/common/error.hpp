#pragma once
// Errors travel as values. An Error's text is complete on its own (a wrapping
// error already contains the text of its cause); the cause is kept so that
// callers can still ask what went wrong underneath. Whether the work was
// declined on purpose travels with the error through every wrapping.
#include <expected>
#include <memory>
#include <string>

namespace glimsor {

// What went wrong beyond what the system refused (that is systemCode): how a
// tool ended, the engine's and the window's own checks. Whoever explains a
// failure to a person reads these facts, not the text.
enum class Fault : unsigned char {
    none,           // nothing known beyond the text
    inUse,          // another copy of the program holds the file's lock
    toolFailed,     // a tool ran and failed; `code` is its exit status, -1 for a signal
    changed,        // the file changed while it was being compressed
    qualityTooLow,  // the PNG quantiser could not reach the lowest quality allowed
    turnedAway,     // never begun: cancelled, or the window is closing
    badCall,        // a call that the page never makes: nothing to explain
    badSettings,    // the output settings cannot be used as they are
    // Left as it is on purpose (declined):
    animatedPng,
    dataAfterImage,
    damagedJpeg,
    hardLinked,
};

struct Error {
    std::string text;
    std::shared_ptr<const Error> cause;
    // Nothing went wrong: the work was declined on purpose (the text says why).
    bool declined = false;
    // The system's own number for what it refused (errno, GetLastError), where
    // the platform layer had one; 0 otherwise. Kept through every wrapping.
    int systemCode = 0;

    Fault fault = Fault::none;  // what the engine knows beyond the system's number
    long long code = 0;         // the tool's exit status, where `fault` says

    static Error plain(std::string text) { return Error{std::move(text), nullptr, false}; }
    static Error system(std::string text, int code) { return Error{std::move(text), nullptr, false, code}; }
    static Error of(Fault fault, std::string text, long long code = 0) {
        return Error{std::move(text), nullptr, false, 0, fault, code};
    }
    // `text` must already include the cause's text where the message shows it.
    static Error wrap(std::string text, Error cause) {
        const bool declined = cause.declined;
        const int code = cause.systemCode;
        return Error{std::move(text), std::make_shared<const Error>(std::move(cause)), declined, code};
    }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error::plain(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace glimsor
