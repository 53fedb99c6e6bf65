/*
 * Turns the start-up tokens into a HostCommandLine and holds the helpers that act on its answers.
 * parseHostCommandLine sorts each token as a number, a dash option or a plain word, and builds the
 * plug-in's text and the hand-over text side by side. The numbers then feed concertRectangle, and
 * the slave count says whether spawnSlave is wanted. The functions share no state; what they take
 * from the system is the current folder, the executable's path and the environment.
 */
#include "host/HostCommandLine.h"

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TQ::Host {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isQuote(char c) { return c == '"' || c == '\''; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "name:" at the start, as in "request:3" or "file:/x": a word for the plug-in, not a path.
bool hasScheme(std::string_view token) {
    if (token.empty() || !isAlpha(token[0])) return false;
    for (std::size_t i = 1; i < token.size(); ++i) {
        const char c = token[i];
        if (c == ':') return true;
        // Any other character before the colon makes it a path: "songs/a:b" stops at the slash and
        // is no scheme.
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

std::string currentFolder() {
    std::string folder(PATH_MAX, '\0');
    if (!::getcwd(folder.data(), folder.size())) return {};
    // The buffer is PATH_MAX zero bytes, so the string is cut back to the path getcwd wrote.
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // C++ division drops the fraction towards zero, so a negative quotient with a remainder needs
    // one less: -7 / 2 gives -3 and becomes -4. ceilDiv mirrors this, so 7 over 2 gives 4.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

int clampToInt(std::int64_t v) { return static_cast<int>(v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : v)); }

// snprintf into the title's buffer; cutting at 31 characters is what the buffer means.
__attribute__((format(printf, 2, 3))) void writeText(char (&text)[32], const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
}

CaptureRequest readCaptureRequest(const std::vector<std::string>& tokens, std::size_t first) {
    CaptureRequest request;
    for (std::size_t i = first; i < tokens.size(); ++i) request.tokens.push_back(tokens[i]);
    unsigned int rate = 0;
    // The window needs the literal "0x": "12345" is no handle and records the desktop.
    if (request.tokens.size() >= 2) {
        unsigned long long window = 0;
        if (std::sscanf(request.tokens[0].c_str(), "0x%016llX", &window) == 1) request.window = window;
        if (std::sscanf(request.tokens[1].c_str(), "%u", &rate) != 1) rate = 0;
    }
    // A rate that is absent, unreadable or zero ends up here as 0 and becomes 48000.
    request.rate = rate == 0 ? 48000 : rate;
    return request;
}

}  // namespace

bool parseWholeInteger(std::string_view token, int& value) {
    std::size_t i = 0;
    while (i < token.size() && isSpace(token[i])) ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    if (i == token.size()) return false;
    std::int64_t magnitude = 0;
    for (; i < token.size(); ++i) {
        if (!isDigit(token[i])) return false;
        // The limit is tested after each digit, so the 64-bit sum cannot overflow however long the
        // token is. It lets 2147483648 through for the sake of -2147483648; the check after the
        // loop refuses the positive one.
        magnitude = magnitude * 10 + (token[i] - '0');
        // Beyond 32 bits it is no number of ours: the token is kept as a word.
        if (magnitude > static_cast<std::int64_t>(INT_MAX) + 1) return false;
    }
    const std::int64_t v = negative ? -magnitude : magnitude;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    return true;
}

std::string unquoteToken(std::string_view token) {
    std::size_t start = 0;
    while (start < token.size() && isSpace(token[start])) ++start;
    if (start == token.size() || !isQuote(token[start])) return std::string(token);
    std::string_view inner = token.substr(start + 1);
    // The closing quote may be missing or of the other kind: "song gives song, and a lone quote
    // gives an empty text.
    if (!inner.empty() && isQuote(inner.back())) inner.remove_suffix(1);
    return std::string(inner);
}

std::string absoluteForHandOver(std::string_view token, std::string_view workingDirectory) {
    if (token.empty() || token[0] == '/' || token[0] == '~' || hasScheme(token)) return std::string(token);
    std::string folder = workingDirectory.empty() ? currentFolder() : std::string(workingDirectory);
    if (folder.empty()) return std::string(token);
    while (token.size() > 2 && token.substr(0, 2) == "./") token.remove_prefix(2);
    // With folder "/home/u", "./a.x" has lost its "./" by now and becomes "/home/u/a.x", while
    // "../a.x" keeps its dots. The root folder already ends in a slash and gets no second one.
    if (folder.back() != '/') folder += '/';
    return folder + std::string(token);
}

HostCommandLine parseHostCommandLine(const std::vector<std::string>& tokens, std::string_view wholeLine,
                                     std::string_view workingDirectory) {
    HostCommandLine line;
    const bool network = wholeLine.find("-network") != std::string_view::npos;
    line.slaveWindow = wholeLine.find("-slave") != std::string_view::npos;
    line.slave = std::find(tokens.begin(), tokens.end(), "-slave") != tokens.end();
    const std::string folder = workingDirectory.empty() ? currentFolder() : std::string(workingDirectory);
    int networkTokens = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        int number = 0;
        // Numbers are tried before options, so a negative coordinate such as -20 is not taken for
        // a dash token.
        if (parseWholeInteger(token, number)) {
            line.numbers.push_back(number);
            continue;
        }
        // The test sees the token before its quotes are removed, so a quoted word that begins with
        // a dash inside the quotes stays plain text.
        if (!token.empty() && token[0] == '-') {
            if (token == "-concert") {
                line.concert = true;
                line.argumentText += token;
                line.handOverText += token;
            } else if (token == "-capture") {
                line.capture = true;
                line.captureRequest = readCaptureRequest(tokens, i + 1);
                // The request already holds the remaining tokens; reading on would also put a rate
                // such as 44100 among the numbers.
                break;
            } else if (network) {
                ++networkTokens;
            }
            continue;
        }
        // One test serves both texts, because absoluteForHandOver returns an empty text only for
        // an empty token. The tokens a.x, -concert, b.x give "a.x-concert b.x": only a plain word
        // puts a space before itself.
        if (!line.argumentText.empty()) {
            line.argumentText += ' ';
            line.handOverText += ' ';
        }
        const std::string plain = unquoteToken(token);
        line.argumentText += plain;
        line.handOverText += absoluteForHandOver(plain, folder);
    }
    // Several dash tokens still ask for one slave. A file called my-network.x sets the network
    // flag but is no dash token, so alone it starts none.
    line.slaveSpawns = networkTokens > 0 ? 1 : 0;
    return line;
}

Rect concertRectangle(const std::vector<int>& numbers, int dpi) {
    if (numbers.size() == 2) return {0, 0, numbers[0], numbers[1]};
    if (numbers.size() != 4) return {};
    if (dpi < 1) dpi = 96;
    // x / (dpi / 96) in whole numbers: no rounding error can move an edge by a pixel.
    const std::int64_t x = numbers[0], y = numbers[1];
    // The edges are converted and the size is taken from them, so position and size agree. At 144
    // dpi, x 10 and width 100 give left 6 (from 6.67) and right 74 (from 73.33), hence width 68.
    // In 64 bits neither the sums nor the products by 96 can overflow.
    const std::int64_t right = x + numbers[2], bottom = y + numbers[3];
    const std::int64_t left = floorDiv(x * 96, dpi), top = floorDiv(y * 96, dpi);
    const std::int64_t r = ceilDiv(right * 96, dpi), b = ceilDiv(bottom * 96, dpi);
    return {clampToInt(left), clampToInt(top), clampToInt(r - left), clampToInt(b - top)};
}

void formatVersionText(char (&text)[32], double version, bool concert) {
    // Each step reads the text so far as an argument: it is copied before the buffer is written.
    char so[32];
    // Casting NaN or an infinity to int is undefined, so such a version is shown as "0.0".
    if (!std::isfinite(version)) version = 0.0;
    if (version >= 1.99 && version < 2.0) {
        // Rounding is needed because 1.9913 - 1.99 is not exactly 0.0013 in a double; cutting
        // could turn 13 into 12.
        writeText(text, "2.0 Beta %d", static_cast<int>(std::round((version - 1.99) * 10000.0)));
    } else {
        // The whole part as the title can show it; a version answer is a 32-bit word / 10000.
        const double whole = std::trunc(version);
        const int major = whole > INT_MAX ? INT_MAX : (whole < INT_MIN ? INT_MIN : static_cast<int>(whole));
        writeText(text, "%d.%.0f", major, std::fmod(version, 1.0) * 10.0);
        // The small addend lifts a product that falls just short of a whole number over it.
        // Without it the remainder would be near 1 and a needless group would follow; 2.1 leaves
        // about 0.000001 here and stays "2.1".
        if (std::fmod(version * 10.0 + 0.000001, 1.0) >= 0.0001) {
            std::memcpy(so, text, sizeof so);
            writeText(text, "%s.%.0f", so, std::fmod(version * 10.0, 1.0) * 100.0);
        }
        if (std::fmod(version * 1000.0 + 0.000001, 1.0) >= 0.01) {
            std::memcpy(so, text, sizeof so);
            writeText(text, "%s.%.0f", so, std::fmod(version * 1000.0, 1.0) * 100.0);
        }
    }
    if (concert) {
        std::memcpy(so, text, sizeof so);
        writeText(text, "%s CONCERT", so);
    }
}

std::string ownExecutablePath() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
    // counts as unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

bool spawnSlave(const std::string& executable) {
    const std::string program = executable.empty() ? ownExecutablePath() : executable;
    if (program.empty()) return false;
    std::string slave = "-slave";
    // The array points into program and slave, which both live until posix_spawn has returned.
    char* argv[] = {const_cast<char*>(program.c_str()), slave.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    // The slave lives on its own; this thread only keeps its exit from leaving a zombie.
    std::thread([child] {
        // The thread holds only a copy of the process id, so it may outlive this call. A wait
        // broken by a signal is taken up again.
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

}  // namespace TQ::Host
