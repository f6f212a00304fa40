// Converts each named file to WebP through the engine, as the window does; the
// results go beside the inputs. Used by webp-orientation.sh.
//   webp-convert TOOL_DIR 1|2 FILE...   (1 lossless, 2 lossy)
#include <cstdio>
#include <cstdlib>

#include "engine/compressor.hpp"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TOOL_DIR 1|2 FILE...\n", argv[0]);
        return 2;
    }
    glimsor::CompressOptions o = glimsor::DefaultOptions();
    o.Format = static_cast<glimsor::CompressFormat>(std::atoi(argv[2]));
    const glimsor::Compressor c = glimsor::NewCompressor(argv[1], o);
    for (int i = 3; i < argc; ++i) {
        auto r = c.Compress(argv[i]);
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", argv[i], r.error().text.c_str());
            return 1;
        }
    }
    return 0;
}
