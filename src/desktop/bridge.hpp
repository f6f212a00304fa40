#pragma once
// The calls between the page and App, free of any window: one table names
// every method the page may call and the handler that serves it; the table
// drives the dispatch and the list of functions the page-side script defines.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app.hpp"

namespace glimsor {

// The answer to one call: a JSON value, or the error text the promise rejects
// with; a rejection may carry a record that explains it (`value`).
struct CallAnswer {
    bool ok = true;
    nlohmann::json value;
    std::string error;
};

// The positional arguments of one call, already turned back into bytes
// (see path_escape.hpp). Missing arguments count as null; extra ones are ignored.
class CallArgs {
public:
    CallArgs(std::string_view method, nlohmann::json list) : method_(method), list_(std::move(list)) {}
    // Null gives the empty string.
    Result<std::string> string(size_t i) const;
    Result<Settings> settings(size_t i) const;
    // Null gives false.
    Result<bool> boolean(size_t i) const;
    // A list of strings; null gives an empty list.
    Result<std::vector<std::string>> strings(size_t i) const;

private:
    const nlohmann::json& at(size_t i) const;
    std::string_view method_;
    nlohmann::json list_;
};

using AnswerLater = std::function<void(CallAnswer)>;

// A method has exactly one of the two.
struct BridgeMethod {
    std::string_view name;
    // Serves a call that may block (dialogs, file questions, undo) and answers it.
    CallAnswer (*serve)(App& app, const CallArgs& args) = nullptr;
    // Takes a call that must never hold up its caller: it answers at once, or
    // the call waits its turn in App's queue and is answered from the thread
    // that ran it (CompressFile).
    void (*start)(App& app, const CallArgs& args, AnswerLater answer) = nullptr;
    // A compression: the end of the session is asked to wait while one runs.
    bool compresses = false;
};

// Every public method of App the page may call, in a fixed order.
std::span<const BridgeMethod> bridgeMethods();

// Whether the raw text of a message from the page calls a method that
// compresses (false for anything that is no call of the table).
bool callsCompression(std::string_view text);

// A call of the page, read: the method it names and its arguments.
struct PageCall {
    const BridgeMethod* method;
    CallArgs args;
};
// From {"method": name, "args": [positional arguments]}; the error is the
// text the call is rejected with.
Result<PageCall> readCall(const nlohmann::json& call);
// The same for the raw text of a message from the page.
Result<PageCall> readMessage(std::string_view text);

// Runs one call, given as {"method": name, "args": [...]}, and waits for its answer.
CallAnswer dispatchCall(App& app, const nlohmann::json& call);
// The same for the raw text of a message from the page.
CallAnswer dispatchMessage(App& app, std::string_view text);
// The reply as the page-side script reads it: {"value": ...} or {"error": "..."},
// the latter with {"failure": record} when the rejection carries one.
std::string encodeAnswer(const CallAnswer& answer);

}  // namespace glimsor
