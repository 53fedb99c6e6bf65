// The files of Debian packages that the reference tests compare against, fetched once per build
// folder by a fetch script (fetch-package-files.sh): the list of them, or why there is none.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace TQ::test {

struct ReferenceFiles {
    std::vector<std::filesystem::path> files;
    std::string skipReason;  // set when the list is empty
};

/// Runs `script` for `folder` and reads the list it leaves there; `what` names the files in the
/// reason given when the packages hold none.
inline ReferenceFiles fetchReferenceFiles(const char* script, const std::filesystem::path& folder, const char* what) {
    ReferenceFiles out;
    const std::string command = std::string("bash '") + script + "' '" + folder.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        out.skipReason = std::string("the fetch script for the ") + what + " failed";
        return out;
    }
    std::ifstream status(folder / "status");
    if (status) {
        std::getline(status, out.skipReason);
        return out;
    }
    std::ifstream list(folder / "manifest.txt");
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) out.files.emplace_back(line);
    if (out.files.empty()) out.skipReason = std::string("the packages hold no ") + what;
    return out;
}

/// Runs a shell command and returns what it wrote to its standard output, with its exit status.
inline std::string runCommand(const std::string& command, int& status) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) out += line;
        status = pclose(p);
    } else {
        status = -1;
    }
    return out;
}

}  // namespace TQ::test
