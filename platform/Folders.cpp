/*
 * Works out where the user's files live and builds paths inside those folders. Each folder comes
 * from an environment variable when that holds an absolute path, and otherwise from the home
 * folder. An empty string means "no folder" throughout and is passed up until a public function
 * turns it into false. Functions with an output argument assign it only after their last check,
 * which keeps the caller's value intact on failure.
 */
#include "platform/Folders.h"

#include "platform/FileInfo.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace TQ {

namespace {

bool absolute(const char* path) { return path && path[0] == '/'; }

// Every missing folder of the path, each made with `mode`; true when the path ends up a folder.
bool makeFolders(const std::string& folder, mode_t mode) {
    // The search starts at 1 to step over the leading slash. For "/a/b" the passes make "/a" and
    // then, with no slash left, the whole "/a/b".
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string partial = folder.substr(0, slash);
        // EEXIST is accepted because parents usually exist already, or another process may make
        // one at the same moment. It is also reported for a plain file of that name, which the
        // closing stat turns into false.
        if (!partial.empty() && mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat status;
    return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// $XDG_DATA_HOME/Quorvenda, else ~/.local/share/Quorvenda; empty without either.
std::string dataFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); absolute(data)) return std::string(data) + "/Quorvenda";
    const std::string home = System::homeFolder();
    return home.empty() ? std::string() : home + "/.local/share/Quorvenda";
}

std::string withName(std::string folder, std::string_view name) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += name;
    return folder;
}

// A whole small file (the user-dirs list); empty when it cannot be read. Opened without
// blocking and read only when it is a regular file.
std::string readSmallFile(const std::string& path) {
    // Without O_NONBLOCK, opening a named pipe here would hang until some process opened it for
    // writing.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char block[4096];
        // The size is tested after each read, so a file past 1 MiB is cut there rather than
        // refused.
        for (ssize_t n; (n = read(fd, block, sizeof block)) > 0 && text.size() < (1u << 20);)
            text.append(block, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

}  // namespace

namespace System {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); absolute(home)) return home;
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    // A user without an entry gives a return of 0 with `found` left null, so both are tested.
    // `pw_dir` points into `buffer`, and the returned string copies it before the buffer goes
    // away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && absolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

std::string workingFolder() {
    char here[4096];
    return getcwd(here, sizeof here) ? std::string(here) : std::string();
}

std::optional<std::string> readUserDirsEntry(std::string_view text, std::string_view key, std::string_view home) {
    const std::string wanted = "XDG_" + std::string(key) + "_DIR";
    std::optional<std::string> result;
    // The text is advanced before the line is parsed, so each `continue` below drops just that
    // line. A later malformed line therefore leaves an earlier good result standing.
    while (!text.empty()) {
        const std::size_t lineEnd = text.find('\n');
        std::string_view line = text.substr(0, lineEnd);
        text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);

        const auto skipBlanks = [&line] {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        };
        skipBlanks();
        if (!line.starts_with(wanted)) continue;
        line.remove_prefix(wanted.size());
        skipBlanks();
        // Insisting on "=" here also rejects longer names that merely begin with the wanted one,
        // such as XDG_DOCUMENTS_DIR2 for XDG_DOCUMENTS_DIR.
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        skipBlanks();
        if (line.empty() || line.front() != '"') continue;
        line.remove_prefix(1);

        std::string value;
        bool relative = false;
        if (line.starts_with("$HOME")) {
            line.remove_prefix(5);
            // A closing quote right after $HOME is allowed and leaves the value empty, which gives
            // the home folder itself. With home "/home/u", "$HOME/Docs" leaves "/Docs" and ends as
            // "/home/u/Docs".
            if (!line.empty() && line.front() != '/' && line.front() != '"') continue;  // $HOMEX is no path
            relative = true;
        } else if (line.empty() || line.front() != '/') {
            continue;  // only absolute paths and paths below the home folder are allowed
        }
        bool closed = false;
        while (!line.empty()) {
            char c = line.front();
            line.remove_prefix(1);
            if (c == '"') {
                closed = true;
                break;
            }
            // The escaped character skips the quote test above, so \" adds a quote to the value
            // instead of ending it.
            if (c == '\\' && !line.empty()) {
                c = line.front();
                line.remove_prefix(1);
            }
            value += c;
        }
        // An embedded zero byte would silently shorten the path once it is passed on as a C
        // string.
        if (!closed || value.find('\0') != std::string::npos) continue;
        if (relative) {
            if (home.empty()) continue;
            value = std::string(home) + value;
        }
        result = value;
    }
    return result;
}

std::string configFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); absolute(config)) return config;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

std::string documentsFolder() {
    const std::string home = homeFolder();
    if (home.empty()) return {};
    const std::string list = configFolder() + "/user-dirs.dirs";
    // A missing or unreadable list reads as empty text, which holds no entry, so it falls through
    // to the home folder.
    if (std::optional<std::string> documents = readUserDirsEntry(readSmallFile(list), "DOCUMENTS", home))
        return *documents;
    return home;
}

}  // namespace System

bool getUserDataPath(std::string& out, std::string_view name) {
    const std::string folder = dataFolder();
    if (folder.empty() || !makeFolders(folder, 0700)) return false;
    out = withName(folder, name);
    return true;
}

void copyUserDataPath(char* buffer, std::string_view name) {
    std::string path;
    // The added 1 counts the terminator: a path of 1023 bytes just fits, one of 1024 is refused.
    if (!buffer || !getUserDataPath(path, name) || path.size() + 1 > kPathBufferSize) return;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
}

bool getDocumentsPath(std::string& out, std::string_view name) {
    const std::string documents = System::documentsFolder();
    if (documents.empty()) return false;
    const std::string folder = withName(documents, "Quorvenda");
    // The process's umask narrows 0777, so documents get the user's ordinary folder permissions,
    // unlike the private data folder.
    if (!makeFolders(folder, 0777)) return false;
    out = withName(folder, name);
    return true;
}

bool findSettingsFile(std::string& out, std::string_view name) {
    const std::string folder = dataFolder();
    if (folder.empty()) return false;
    std::string path = withName(folder, name);
    if (!fileExists(path.c_str())) return false;
    out = std::move(path);
    return true;
}

const char* afterLast(const char* text, char c) {
    const char* last = std::strrchr(text, c);
    // Searching for '\0' finds the terminator itself, and one past that would lie outside the
    // text, hence the extra test.
    return last && c != '\0' ? last + 1 : text;
}

bool isDriveRoot(std::string_view path) { return path == "/"; }

std::string combinePath(std::string_view folder, std::string_view file) {
    std::string joined;
    if (file.starts_with('/')) {
        joined = file;
    } else {
        joined = folder;
        // An empty folder gets no slash, which would turn a relative file into an absolute one.
        if (!joined.empty() && !joined.ends_with('/') && !file.empty()) joined += '/';
        joined += file;
    }
    const bool rooted = joined.starts_with('/');
    // The steps are views into `joined`, which must stay unchanged until the result is built. For
    // "/a/b" and "../c/./d" the steps become a, then c and d, giving "/a/c/d".
    std::vector<std::string_view> steps;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view step = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            if (!steps.empty()) steps.pop_back();
            continue;
        }
        steps.push_back(step);
    }
    std::string result = rooted ? "/" : "";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) result += '/';
        result += steps[i];
    }
    // A folder named with a trailing "/" keeps it when nothing follows.
    if (!steps.empty() && joined.ends_with('/')) result += '/';
    return result;
}

}  // namespace TQ
