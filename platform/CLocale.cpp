/*
 * Parsing passes the "C" locale object straight to the `_l` functions, while printing switches the
 * calling thread's locale for the length of one call. The buffer and string formatters meet in
 * vformat; fileFormat makes its own switch.
 */
#include "platform/CLocale.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace TQ::System {
namespace {

// Made once, at the first call, and kept for the life of the process.
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

// Switches the calling thread to the "C" locale for one call; uselocale is per thread.
class ScopedCLocale {
public:
    ScopedCLocale() : previous_(uselocale(cLocale())) {}
    // Puts back whatever locale the thread had before, on every way out of the scope.
    ~ScopedCLocale() { uselocale(previous_); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

}  // namespace

double strtod(const char* text, char** end) {
    if (!text) {
        if (end) *end = nullptr;
        return 0.0;
    }
    return ::strtod_l(text, end, cLocale());
}

double atof(const char* text) { return strtod(text, nullptr); }

long atol(const char* text) {
    if (!text) return 0;
    return ::strtol_l(text, nullptr, 10, cLocale());
}

int vformat(char* buffer, std::size_t size, const char* fmt, va_list args) {
    ScopedCLocale c;
    return std::vsnprintf(buffer, size, fmt, args);
}

int format(char* buffer, std::size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vformat(buffer, size, fmt, args);
    va_end(args);
    return n;
}

int fileFormat(std::FILE* file, const char* fmt, ...) {
    ScopedCLocale c;
    va_list args;
    va_start(args, fmt);
    int n = std::vfprintf(file, fmt, args);
    va_end(args);
    return n;
}

std::string formatString(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first vformat uses up args, so a second pass needs its own copy.
    va_copy(copy, args);
    char small[256];
    int n = vformat(small, sizeof small, fmt, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(copy);
        return out;
    }
    // Strictly less, as the terminator needs a byte: 255 characters fit, 256 take the second pass.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        // One more for the terminator vsnprintf writes, cut off again below: 300 characters are
        // formatted into 301.
        out.resize(static_cast<std::size_t>(n) + 1);
        vformat(out.data(), out.size(), fmt, copy);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(copy);
    return out;
}

}  // namespace TQ::System
