/*
 * Turns the box named in a request path into a small PNG of a JPEG. fitBoxOf reads the box;
 * decodeFitted then checks the format, the layout and the scale before it has the draft made, so
 * the costly step comes last. A nullopt from decodeFitted means there is no preview.
 */
#include "desktop/fit_picture.hpp"

#include <algorithm>
#include <charconv>

#include "engine/formats/resizer.hpp"
#include "engine/orientation.hpp"

namespace glimsor {

namespace {

// Larger than any screen; a larger box is no fit view.
constexpr int kMaxBoxSide = 16384;

// Takes a whole decimal number from 1 to 16384: "800" gives 800, while "", "0", "80px" and "20000"
// give nullopt.
std::optional<int> side(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || text[0] == '+') return std::nullopt;
    if (value < 1 || value > kMaxBoxSide) return std::nullopt;
    return value;
}

}  // namespace

std::optional<FitBox> fitBoxOf(std::string_view requestPath) {
    const size_t question = requestPath.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = requestPath.substr(question + 1);
    // For "/p?fit=800x600#top" this leaves "fit=800x600", hence 800 and 600. The box must be the
    // whole query: "fit=800x600&v=2" fails because "600&v=2" is no number.
    query = query.substr(0, query.find('#'));
    if (!query.starts_with("fit=")) return std::nullopt;
    query.remove_prefix(4);
    const size_t x = query.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto width = side(query.substr(0, x));
    auto height = side(query.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return FitBox{*width, *height};
}

bool worthAPreview(int width, int height, FitBox box) {
    if (width <= 0 || height <= 0 || box.width <= 0 || box.height <= 0) return false;
    // The smaller ratio is the scale at which the whole picture fits. 8000x4000 in a 1600x1600 box
    // gives 0.2 and 0.4, so 0.2 passes; 4000x3000 in 1600x1200 gives 0.4 and fails.
    return std::min(double(box.width) / width, double(box.height) / height) <= 0.25;
}

std::optional<FitPicture> decodeFitted(SessionPicture& picture, FitBox box, const std::string& toolFolder) {
    if (std::string_view(picture.contentType) != "image/jpeg") return std::nullopt;
    const auto layout = readJpegLayout(picture.file);
    if (!layout) return std::nullopt;
    // The box is compared with the picture as shown, since a quarter turn swaps width and height.
    const Dimensions shown = shownDimensions(*layout);
    if (!worthAPreview(shown.width, shown.height, box)) return std::nullopt;
    auto png = draftPicture(toolFolder, picture.file, layout->orientation, Dimensions{box.width, box.height});
    if (!png) return std::nullopt;
    return FitPicture{std::move(*png), shown.width, shown.height};
}

}  // namespace glimsor
