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

bool xmlReaderCanTake(std::string_view text) {
    if (!System::isValidUtf8(text)) return false;
    std::size_t from = 0;
    if (text.starts_with("<?xml")) {
        const std::size_t end = text.find("?>");
        if (end == std::string_view::npos) return false;
        from = end + 2;
    }
    if (text.find("<?", from) != std::string_view::npos) return false;
    // Every '&' starts a whole reference ("&amp;", "&#38;", "&#x26;"): its reader runs past the
    // end of a text that stops inside one.
    for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        std::size_t i = at + 1;
        if (i < text.size() && text[i] == '#') ++i;
        const std::size_t nameStart = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' ||
                                   text[i] == '-' || text[i] == '.' || text[i] == ':'))
            ++i;
        if (i == nameStart || i >= text.size() || text[i] != ';') return false;
    }
    return true;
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
