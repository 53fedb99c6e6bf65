/*
 * Turns what a caller asks the help to show into an address, and an address back into the bare
 * name a page is served by. helpAddress goes one way and pageName the other; both drop folders
 * through lastPart, which keeps the name space flat. isHelpAddress is the shared test for our
 * scheme, and mayLoad widens it to web pages. The functions keep no state, so they can be called
 * in any order.
 */
#include "platform/web/HelpScheme.h"

#include <algorithm>
#include <cctype>

namespace TQ::Web {

namespace {

bool startsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes 'A' (4 * 16 + 1 = 65), while a cut
        // or malformed escape such as "%4" or "%zz" stays as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The last part of a path: names are flat, so a folder in an address says nothing.
std::string_view lastPart(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool isHelpAddress(std::string_view address) {
    // The size test comes before the index, so a bare "qvhelp" is refused instead of being read
    // past its end.
    return startsNoCase(address, kHelpScheme) && address.size() > kHelpScheme.size() &&
           address[kHelpScheme.size()] == ':';
}

std::optional<std::string> pageName(std::string_view address) {
    if (!isHelpAddress(address)) return std::nullopt;
    std::string_view rest = address.substr(kHelpScheme.size() + 1);
    // Cut before decoding, so that an encoded "%23" or "%3F" stays part of the name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Decode before taking the last part, so an encoded slash cannot carry a folder in.
    const std::string decoded = percentDecoded(rest);
    const std::string name(lastPart(decoded));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return std::nullopt;
    return name;
}

bool mayLoad(std::string_view address) {
    return isHelpAddress(address) || startsNoCase(address, "http://") || startsNoCase(address, "https://") ||
           address == "about:blank";
}

std::string helpAddress(std::string_view topic) {
    if (topic.empty()) return {};
    if (startsNoCase(topic, "http")) return std::string(topic);
    if (isHelpAddress(topic)) return std::string(topic);
    if (startsNoCase(topic, "res://")) topic.remove_prefix(6);
    if (startsNoCase(topic, "file://")) topic.remove_prefix(7);
    const std::string_view name = lastPart(topic);
    // A topic ending in a slash has no last part and gives no address.
    if (name.empty()) return {};
    return std::string(kHelpScheme) + ":" + std::string(name);
}

}  // namespace TQ::Web
