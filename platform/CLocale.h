// Number formatting and parsing in the "C" numeric locale, whatever the user's locale is.
// The system's files and messages always use '.' as the decimal point.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace TQ::System {

/// C `atof` in the "C" locale: leading spaces, sign, decimal, hexadecimal, inf and nan; 0 when nothing parses.
double atof(const char* text);
/// C `strtod` in the "C" locale.
double strtod(const char* text, char** end);
/// C `atol`: leading spaces, sign and decimal digits; 0 when nothing parses. Out-of-range values
/// are clamped as strtol does rather than being undefined.
long atol(const char* text);

/// snprintf in the "C" locale.
int format(char* buffer, std::size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int vformat(char* buffer, std::size_t size, const char* fmt, va_list args);
/// fprintf in the "C" locale.
int fileFormat(std::FILE* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/// printf into a new string in the "C" locale.
std::string formatString(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace TQ::System
