#pragma once
// Why a file could not be compressed, said for a person: what is wrong and what
// to do. Told from facts, never from the wording of a message: the faults in
// the error's chain (the system's codes, how a tool ended, the engine's own
// checks) and the file as it is now (there, empty, what its first bytes are,
// how large its header says the picture is).
#include <string>

#include "common/error.hpp"

namespace glimsor {

struct FailureCause {
    std::string cause;   // what is wrong ("文件已损坏或不完整")
    std::string advice;  // what to do about it
};

// `path`: the file that failed; `outputFolder`: where its result was to go.
FailureCause explainFailure(const Error& e, const std::string& path, const std::string& outputFolder);

// The error's own text, to show beside the cause: names private to the run
// (the tool folder, work folders, the names the tools read the input by) give
// way to what the user knows.
std::string failureDetail(const std::string& text, const std::string& path, const std::string& toolFolder);

}  // namespace glimsor
