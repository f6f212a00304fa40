#pragma once
// Every output written in a window's life, with the input that wrote it, so
// that a second input never replaces a first one's result. Names are compared
// as the file system looks them up: `IMG_1.webp` and `img_1.webp` are one file
// on FAT, exFAT and Windows, two on most Linux folders.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace glimsor {

class SessionOutputs {
public:
    // The input path whose result is already at `outputKey`, when that is not
    // `inputKey` itself (keys of pathLockKey).
    std::optional<std::string> takenBy(const std::string& outputKey, const std::string& inputKey) const;
    void record(const std::string& outputKey, const std::string& inputKey, const std::string& inputPath);

private:
    struct Written {
        std::string output, input, inputPath;
    };
    mutable std::mutex mu_;
    std::map<std::string, std::vector<Written>> byFoldedOutput_;
};

}  // namespace glimsor
