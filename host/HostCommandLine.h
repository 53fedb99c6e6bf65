// The desktop program's command line: what each token means, the concert window's rectangle, the
// version text of the window title, and the slave copy. No JUCE here, so the sanitizer
// and fuzz builds cover it; everything runs on the message thread at start-up unless noted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TQ::Host {

/// "-capture [0xHANDLE [RATE]]": the window to record and the sample rate.
struct CaptureRequest {
    std::uint64_t window = 0;         // 0: the whole desktop (the root window)
    std::uint32_t rate = 48000;       // never 0
    std::vector<std::string> tokens;  // the tokens after "-capture", as given
};

/// What a command line asks of the program.
struct HostCommandLine {
    /// The text handed to the plug-in (vendor call -3): the plain tokens without their quotes,
    /// one space apart, and "-concert" where it stood, glued to what came before it.
    std::string argumentText;
    /// The same text with each relative path made absolute against the working folder, as a
    /// second start hands it to the running copy (whose working folder may be another).
    std::string handOverText;
    bool concert = false;
    /// Every number on the line, in order; never part of the argument text.
    std::vector<int> numbers;
    /// "-capture" was met: start-up ends with capture mode; later tokens are not looked at.
    bool capture = false;
    CaptureRequest captureRequest;
    /// How many copies to start with "-slave" (0 or 1): the line holds "-network" and a dash
    /// token other than "-concert". Started once, as our own executable, never through a shell.
    int slaveSpawns = 0;
    /// The token "-slave" (what spawnSlave passes): this copy was started by another one. It
    /// neither hands over nor serves, and keeps a settings file of its own.
    bool slave = false;
    /// The line holds "-slave" anywhere, even inside another word: the window takes the slave's
    /// name and place. Nothing else rests on so loose a match.
    bool slaveWindow = false;
};

/// Reads the tokens of a command line (quoted tokens may keep their quotes) and the whole line.
/// `workingDirectory` is the folder relative paths are taken against for the hand-over text;
/// empty means the process's current folder.
HostCommandLine parseHostCommandLine(const std::vector<std::string>& tokens, std::string_view wholeLine,
                                     std::string_view workingDirectory = {});

/// The token without its quotes when it begins (after white space) with a double or single
/// quote; else the token as it is.
std::string unquoteToken(std::string_view token);

/// True when the whole token is a base-10 32-bit integer (leading white space and a sign
/// allowed); the value goes to `value`.
bool parseWholeInteger(std::string_view token, int& value);

/// A plain token as the hand-over sends it: a relative path joined to `workingDirectory`. Left as
/// it is: absolute paths, "~" paths, and words with a scheme ("request:3", "file:...").
std::string absoluteForHandOver(std::string_view token, std::string_view workingDirectory);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

/// The concert window's rectangle from the line's numbers: two numbers are a size at (0, 0);
/// four are x, y, width, height in physical pixels, turned into logical units at `dpi` (96 = 1:1)
/// rounding outward; any other count gives the empty rectangle.
Rect concertRectangle(const std::vector<int>& numbers, int dpi);

/// The version for the window title: 1.9913 gives "2.0 Beta 13", 2.1 gives "2.1"; " CONCERT"
/// follows in concert mode. At most 31 characters.
void formatVersionText(char (&text)[32], double version, bool concert);

/// The path of the running executable; empty when unknown.
std::string ownExecutablePath();
/// Starts an executable (empty: our own) with the one argument "-slave", without a shell, and
/// reaps it when it ends. False when it could not be started.
bool spawnSlave(const std::string& executable = {});

}  // namespace TQ::Host
