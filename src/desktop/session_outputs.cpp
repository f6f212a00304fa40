/*
 * Keeps the written outputs in a map from case-folded name to the entries sharing it, under one
 * mutex. The fold only gathers candidates; sameEntryName then decides whether two spellings are
 * one file.
 */
#include "desktop/session_outputs.hpp"

#include "engine/concurrency.hpp"

namespace glimsor {

std::optional<std::string> SessionOutputs::takenBy(const std::string& outputKey, const std::string& inputKey) const {
    std::lock_guard lock(mu_);
    auto it = byFoldedOutput_.find(caseFolded(outputKey));
    if (it == byFoldedOutput_.end()) return std::nullopt;
    for (const Written& w : it->second)
        if (sameEntryName(w.output, outputKey) && !sameEntryName(w.input, inputKey)) return w.inputPath;
    return std::nullopt;
}

void SessionOutputs::record(const std::string& outputKey, const std::string& inputKey, const std::string& inputPath) {
    std::lock_guard lock(mu_);
    auto& written = byFoldedOutput_[caseFolded(outputKey)];
    // Compared exactly, so another spelling of the name gets its own entry in the same bucket.
    for (const Written& w : written)
        if (w.output == outputKey) return;  // the first input keeps it
    written.push_back({outputKey, inputKey, inputPath});
}

}  // namespace glimsor
