/*
 * Decides whether a URL belongs to the app's own origin and, if so, extracts its decoded path.
 * appUrlPath relies on isAppUrl before it cuts the origin off by length.
 */
#include <cctype>
#include <string>
#include <string_view>

#include "desktop/win32/web_view.hpp"

namespace glimsor::win {

namespace {

// The casts matter: tolower is undefined for negative values, which bytes above 0x7F would be
// where char is signed.
bool startsWithCaseless(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool isAppUrl(std::string_view url) {
    const std::string_view origin = kAppOrigin;
    if (!startsWithCaseless(url, origin)) return false;
    // The origin must end here: not "app.localhost.example", ":8080" or "@host".
    return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
           url[origin.size()] == '#';
}

std::string appUrlPath(std::string_view url) {
    if (!isAppUrl(url)) return {};
    std::string_view rest = url.substr(std::string_view(kAppOrigin).size());
    // Cut before decoding, so an escaped "%3F" stays part of the path instead of starting a query.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        // Decodes once only: "%20" becomes a space and "%2541" becomes "%41". An incomplete or
        // malformed escape such as "%2" or "%zz" is kept as written.
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
            path += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // The bare origin gives "/", so an empty result can only mean a URL outside the app.
    return path.empty() ? "/" : path;
}

}  // namespace glimsor::win
