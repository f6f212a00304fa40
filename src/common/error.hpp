#pragma once
// Errors travel as values. An Error's text is complete on its own (a wrapping
// error already contains the text of its cause); the cause is kept so that
// callers can still ask what went wrong underneath. Whether the work was
// declined on purpose travels with the error through every wrapping.
#include <expected>
#include <memory>
#include <string>

namespace glimsor {

// What went wrong, by meaning, where the code that failed knows it: the
// system's codes (errno, Windows' error codes), how a tool ended, the engine's
// own checks. Whoever explains a failure to a person reads this, not the text.
enum class Fault : unsigned char {
    none,           // nothing known beyond the text
    notFound,       // the file, or a folder on its way, does not exist
    noSpace,        // the disk or the user's quota is full
    noPermission,   // access refused: rights, a read-only file or disk
    inUse,          // another program holds the file (a lock, no sharing)
    outOfMemory,    // the system had no memory to give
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
    Fault fault = Fault::none;
    long long code = 0;  // the system's or the tool's own number, where `fault` says

    static Error plain(std::string text) { return Error{std::move(text), nullptr, false}; }
    static Error of(Fault fault, std::string text, long long code = 0) {
        return Error{std::move(text), nullptr, false, fault, code};
    }
    // `text` must already include the cause's text where the message shows it.
    static Error wrap(std::string text, Error cause) {
        const bool declined = cause.declined;
        return Error{std::move(text), std::make_shared<const Error>(std::move(cause)), declined};
    }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error::plain(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace glimsor
