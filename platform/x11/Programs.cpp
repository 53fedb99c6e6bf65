#include "platform/x11/Programs.h"

#include "platform/Fiber.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/SystemLog.h"
#include "platform/x11/Connection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace TQ::X11 {

namespace {

std::vector<char*> argvOf(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Starts a program with standard input from /dev/null, standard output to `out` (or /dev/null)
// and standard error to /dev/null; 0 and errno when it could not start.
pid_t start(const std::vector<std::string>& argv, int out, int& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto args = argvOf(argv);
    error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error ? 0 : pid;
}

std::string dataHome() {
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && d[0] == '/') return d;
    const std::string home = System::homeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

bool makeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string partial = folder.substr(0, slash);
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

enum class Written { same, changed, failed };

// Replaces the file only when its content differs, so that a second run changes nothing. A
// symbolic link (settings kept under version control) is written through, never replaced by a
// file; one that leads nowhere is left alone.
Written writeIfDifferent(const std::string& path, const std::string& content) {
    if (readWhole(path) == content) return Written::same;
    std::string target = path;
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(path.c_str(), resolved)) return Written::failed;
        target = resolved;
    }
    const auto slash = target.rfind('/');
    if (!makeFolders(target.substr(0, slash))) return Written::failed;
    return System::replaceFile(target, content.data(), content.size()) ? Written::changed : Written::failed;
}

// mimeapps.list with "audio/x-zq=<entry>;" under [Default Applications]; other lines kept.
std::string withDefaultApplication(const std::string& existing) {
    const std::string key = std::string(kSongMimeType) + "=";
    const std::string line = key + kDesktopEntryName + ";";
    std::istringstream in(existing);
    std::string out, l;
    bool inDefaults = false, placed = false, sawDefaults = false;
    while (std::getline(in, l)) {
        if (!l.empty() && l[0] == '[') {
            if (inDefaults && !placed) out += line + "\n", placed = true;
            inDefaults = l == "[Default Applications]";
            sawDefaults |= inDefaults;
        } else if (inDefaults && l.compare(0, key.size(), key) == 0) {
            if (!placed) out += line + "\n", placed = true;
            continue;
        }
        out += l + "\n";
    }
    if (inDefaults && !placed) out += line + "\n", placed = true;
    if (!sawDefaults) out += "[Default Applications]\n" + line + "\n";
    return out;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, OnCancel onCancel) {
    using System::Fiber;
    ProgramResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }
    const pid_t pid = start(argv, fds[1], result.startError);
    close(fds[1]);
    if (!pid) {
        close(fds[0]);
        return result;
    }
    result.started = true;
    // Read its output while our windows go on painting: inside a command's fiber the host's idle
    // pumps them between looks, elsewhere this loop does.
    bool open = true;
    while (open) {
        if (onCancel == OnCancel::end && Fiber::currentCancelled()) {
            kill(pid, SIGTERM);
            result.cancelled = true;
            break;
        }
        const bool suspends = Fiber::inside() && !Fiber::currentCancelled();
        Display* d = suspends ? nullptr : Connection::display();
        pollfd p[2] = {{fds[0], POLLIN, 0}, {d ? ConnectionNumber(d) : -1, POLLIN, 0}};
        poll(p, d ? 2 : 1, suspends ? 0 : 50);
        if (p[0].revents) {
            char buffer[4096];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) open = false;
            continue;
        }
        if (suspends) Fiber::suspend();
        else Connection::pump();
    }
    close(fds[0]);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        // Its output has closed: it is ending. A fiber looks again at the next idle.
        if (r == 0 && Fiber::inside() && !Fiber::currentCancelled()) {
            Fiber::suspend();
            continue;
        }
        if (r == 0) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool openWithUserProgram(const std::string& target) {
    if (target.empty()) return false;
    // A leading "-" would be read as an option; a path beside us says the same file.
    const std::string argument = target[0] == '-' ? "./" + target : target;
    int error = 0;
    const pid_t pid = start({"xdg-open", argument}, -1, error);
    if (!pid) {
        System::logLine("WARNING: xdg-open could not be started: " + std::string(std::strerror(error)));
        return false;
    }
    // Reaped in the background: the opener may run as long as the program it starts.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

std::string desktopExecLine(const std::string& program) {
    // Inside a quoted argument '"', '`', '$' and '\' take a backslash; '%' is doubled as field
    // codes use it; then the value's own escape doubles every backslash once more.
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value + " %f";
}

bool registerSongAssociation(const std::string& program) {
    // A path with control characters cannot stand in a desktop entry's single line.
    for (const char c : program)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    const std::string data = dataHome(), config = System::configFolder();
    if (data.empty() || config.empty() || program.empty()) return false;

    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quorvenda\n"
        "Comment=Quorvenda Project\n"
        "Exec=" +
        desktopExecLine(program) +
        "\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "MimeType=" +
        kSongMimeType + ";\n";
    const std::string mime =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"audio/x-zq\">\n"
        "    <comment>Quorvenda Project</comment>\n"
        "    <glob pattern=\"*.zq\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n";
    const std::string applications = data + "/applications", mimeFolder = data + "/mime";
    const std::string listPath = config + "/mimeapps.list";

    const Written e = writeIfDifferent(applications + "/" + kDesktopEntryName, entry);
    const Written m = writeIfDifferent(mimeFolder + "/packages/quorvenda-zq.xml", mime);
    const Written l = writeIfDifferent(listPath, withDefaultApplication(readWhole(listPath)));
    if (e == Written::failed || m == Written::failed || l == Written::failed) return false;
    // The databases are rebuilt only when something changed; a missing tool is no failure (the
    // next desktop session rebuilds them).
    if (m == Written::changed) runProgram({"update-mime-database", mimeFolder});
    if (e == Written::changed) runProgram({"update-desktop-database", applications});
    return true;
}

}  // namespace TQ::X11
