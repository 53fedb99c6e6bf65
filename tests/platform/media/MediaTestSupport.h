// Helpers of the media tests: a scratch folder, shell commands, and what ffprobe and sox say.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace TQ::test {

inline std::string runShell(const std::string& command, int* status = nullptr) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        const int rc = pclose(p);
        if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    } else if (status) {
        *status = -1;
    }
    return out;
}

/// A private folder removed with its files at the end.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        char pattern[] = "/tmp/qv-media-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~ScratchFolder() {
        if (!path.empty()) runShell("rm -rf '" + path + "'");
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    /// The names in the folder, sorted.
    std::string listing() const { return runShell("ls -A '" + path + "'"); }
};

/// ffprobe's "key=value" lines of the file's streams and format, as "stream0.key" / "format.key".
inline std::map<std::string, std::string> probe(const std::string& file) {
    std::map<std::string, std::string> fields;
    const std::string out = runShell(
        "ffprobe -v error -show_entries "
        "stream=codec_name,pix_fmt,width,height,r_frame_rate,sample_rate,channels,duration:format=duration "
        "-of default=nw=0 '" +
        file + "' 2>/dev/null");
    std::istringstream lines(out);
    std::string line, section;
    int streams = 0;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") {
            section = "stream" + std::to_string(streams++) + ".";
        } else if (line == "[FORMAT]") {
            section = "format.";
        } else if (line.rfind("[/", 0) == 0) {
            section.clear();
        } else if (const auto eq = line.find('='); eq != std::string::npos && !section.empty()) {
            fields[section + line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return fields;
}

/// A value of sox's "stat" output for the left channel of a decoded audio file ("Maximum amplitude",
/// "Rough   frequency"; the latter is only right for one channel).
inline double soxStat(const std::string& wav, const std::string& name) {
    const std::string out = runShell("sox '" + wav + "' -n remix 1 stat 2>&1");
    const auto at = out.find(name);
    if (at == std::string::npos) return -1e9;
    const auto colon = out.find(':', at);
    return std::atof(out.c_str() + colon + 1);
}

/// The red, green and blue values of one pixel of a PNG (ImageMagick).
inline std::vector<int> pixelAt(const std::string& png, int x, int y) {
    const std::string out =
        runShell("convert '" + png + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                 "}.r)] %[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.g)] %[fx:int(255*p{" +
                 std::to_string(x) + "," + std::to_string(y) + "}.b)]' info:");
    std::istringstream in(out);
    std::vector<int> rgb(3, -1);
    in >> rgb[0] >> rgb[1] >> rgb[2];
    return rgb;
}

inline bool near(const std::vector<int>& rgb, int r, int g, int b, int tolerance) {
    return rgb.size() == 3 && std::abs(rgb[0] - r) <= tolerance && std::abs(rgb[1] - g) <= tolerance &&
           std::abs(rgb[2] - b) <= tolerance;
}

}  // namespace TQ::test
