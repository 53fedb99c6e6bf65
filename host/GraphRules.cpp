#include "host/GraphRules.h"

#include "host/HostCommandLine.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <system_error>

namespace TQ::Host {

bool namesOurLibrary(std::string_view fileOrIdentifier) {
    const std::size_t slash = fileOrIdentifier.find_last_of("/\\");
    const std::string_view base =
        slash == std::string_view::npos ? fileOrIdentifier : fileOrIdentifier.substr(slash + 1);
    return base == "Quorvenda.so" || base == "Quorvenda.dll";
}

std::string libraryBesideProgram() {
    const std::string program = ownExecutablePath();
    const std::size_t slash = program.find_last_of('/');
    if (slash == std::string::npos) return {};
    return program.substr(0, slash + 1) + kLibraryFileName;
}

std::vector<std::pair<int, int>> defaultAudioRouting(int productOutputs, int deviceOutputs) {
    std::vector<std::pair<int, int>> pairs;
    if (productOutputs == 2) {
        for (int c = 0; c < 2 && c < deviceOutputs; ++c) pairs.emplace_back(c, c);
    } else if (productOutputs >= 6) {
        switch (deviceOutputs) {
            case 1:
            case 2:
            case 3:
                pairs = {{0, 0}, {1, 1}, {2, 2}};
                break;
            // Front pair to the front, rear pair (channels 4 and 5 of 5.1) to the second pair.
            case 4:
                pairs = {{0, 0}, {1, 1}, {4, 2}, {5, 3}};
                break;
            case 6:
            case 8:
                for (int c = 0; c < deviceOutputs; ++c) pairs.emplace_back(c, c);
                break;
            default:
                break;
        }
    }
    return pairs;
}

std::string positionText(double value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) return {};
    return std::string(text, end);
}

double positionFromText(std::string_view text, double fallback) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return fallback;
    // from_chars takes "nan", "inf" and 1e300: a hand-edited file must not place a node off the canvas.
    if (!std::isfinite(value)) return fallback;
    return std::clamp(value, 0.0, 1.0);
}

namespace {

bool isXmlSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The ASCII characters of a name as JUCE's reader takes them (it also takes letters beyond ASCII).
bool isXmlNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// Whether the elements of `text` nest at most `limit` deep as JUCE's reader reads them. The count
// follows the reader's steps so that it never comes out below the depth the reader reaches: a
// quoted value is stepped over only where the reader reads one (a name, '=', a quote), and where
// the reader would give up on a tag the element is counted as still open. Sound only for a text
// that passed the other checks: no document type, no instruction but the declaration, and
// references of name characters only (one holding '<' would be read as elements).
bool nestsWithin(std::string_view text, int limit) {
    const std::size_t n = text.size();
    const auto past = [&](std::size_t from, std::string_view end) {
        const std::size_t at = text.find(end, from);
        return at == std::string_view::npos ? n : at + end.size();
    };
    const auto skipSpace = [&](std::size_t i) {
        while (i < n && isXmlSpace(text[i])) ++i;
        return i;
    };
    const auto skipName = [&](std::size_t i) {
        while (i < n && isXmlNameChar(text[i])) ++i;
        return i;
    };
    int depth = 0;
    std::size_t i = 0;
    while (i < n) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            i = past(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = past(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = past(i + 2, "?>");
        } else if (rest.starts_with("</")) {
            depth = std::max(0, depth - 1);
            i = past(i + 2, ">");
        } else {
            if (++depth > limit) return false;
            i = skipName(skipSpace(i + 1));
            for (;;) {
                i = skipSpace(i);
                if (i >= n) break;
                if (text[i] == '>') {
                    ++i;
                    break;
                }
                if (text[i] == '/' && i + 1 < n && text[i + 1] == '>') {
                    --depth;
                    i += 2;
                    break;
                }
                const std::size_t nameEnd = skipName(i);
                if (nameEnd == i) break;
                std::size_t at = skipSpace(nameEnd);
                if (at >= n || text[at] != '=') {
                    i = at;
                    break;
                }
                at = skipSpace(at + 1);
                if (at >= n || (text[at] != '"' && text[at] != '\'')) {
                    i = at;
                    break;
                }
                const std::size_t close = text.find(text[at], at + 1);
                // The reader stops at a quote never closed.
                if (close == std::string_view::npos) return true;
                i = close + 1;
            }
        }
    }
    return true;
}

}  // namespace

bool xmlReaderCanTake(std::string_view text) {
    if (text.size() > kMaxXmlTextBytes) return false;
    if (!System::isValidUtf8(text)) return false;
    std::size_t from = 0;
    if (text.starts_with("<?xml")) {
        const std::size_t end = text.find("?>");
        if (end == std::string_view::npos) return false;
        from = end + 2;
    }
    if (text.find("<?", from) != std::string_view::npos) return false;
    // Its reader copies a quoted value whole again for each reference in it: a value of a million
    // references holds it for minutes. The value a reference may lie in runs at most from the
    // quote before it to the quote after it, of one kind or the other (or to the text's ends).
    struct Around {
        char quote;
        std::size_t before = 0, after = 0;
        void reach(std::string_view in, std::size_t at) {
            while (after < at) {
                before = after;
                after = std::min(in.find(quote, after + 1), in.size());
            }
        }
    };
    Around doubleQuotes{'"', 0, std::min(text.find('"'), text.size())};
    Around singleQuotes{'\'', 0, std::min(text.find('\''), text.size())};
    std::uint64_t copied = 0;
    // Every '&' starts a whole reference ("&amp;", "&#38;", "&#x26;"): its reader runs past the
    // end of a text that stops inside one.
    for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        doubleQuotes.reach(text, at);
        singleQuotes.reach(text, at);
        copied += std::max(doubleQuotes.after - doubleQuotes.before, singleQuotes.after - singleQuotes.before);
        if (copied > kMaxXmlTextBytes) return false;
        std::size_t i = at + 1;
        if (i < text.size() && text[i] == '#') ++i;
        const std::size_t nameStart = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' ||
                                   text[i] == '-' || text[i] == '.' || text[i] == ':'))
            ++i;
        if (i == nameStart || i >= text.size() || text[i] != ';') return false;
    }
    for (std::size_t at = text.find("<!"); at != std::string_view::npos; at = text.find("<!", at + 1)) {
        const std::string_view rest = text.substr(at);
        if (!rest.starts_with("<!--") && !rest.starts_with("<![CDATA[")) return false;
    }
    return nestsWithin(text, kMaxXmlNesting);
}

bool stateTextFits(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 10) return false;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        size = size * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    // Six bits a digit after the dot.
    const std::uint64_t digits = text.size() - dot - 1;
    return size <= INT32_MAX && size <= digits * 6 / 8 + 1;
}

}  // namespace TQ::Host
