#include "host/GraphRules.h"

#include "host/HostCommandLine.h"

#include <charconv>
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
    return value;
}

}  // namespace TQ::Host
