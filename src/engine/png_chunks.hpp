#pragma once
// The quantiser is run with "--strip", which drops a PNG's colour space
// (iCCP, or sRGB/gAMA/cHRM/cICP) and its pixel density (pHYs). It does no
// colour management, so its palette keeps the original's primaries and
// profile, and the original's chunks are the right ones for the result (its
// gamma aside, see below): they are put back, right after IHDR (before PLTE
// and IDAT, where PNG wants them).
#include <string>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

// Rewrites the finished PNG `name` in `folder` (the run's private work folder)
// with the colour and density chunks of `original`, read through that open
// file. Chunks of the same kinds that the tools wrote give way to the
// original's. Nothing changes when the original has none of them; an original
// chunk whose CRC does not hold is not carried over. A gAMA states the
// quantiser's output gamma (1/2.2), which is the original's in the usual case.
Status restorePngChunks(const File& original, const File& folder, const std::string& name);

// Gives the finished PNG `name` in `folder` a pHYs chunk of `dpi` dots per
// inch (stored per metre, as PNG counts), in place of any it has.
Status setPngDensity(const File& folder, const std::string& name, int dpi);

}  // namespace glimsor
