// Other programs the desktop services run, always by argv (no shell ever sees a path): the file
// dialog program, the user's opener for files and addresses, and the database tools of the
// song-file association.
#pragma once

#include <string>
#include <vector>

namespace TQ::X11 {

struct ProgramResult {
    bool started = false;
    bool cancelled = false;  // ended by us: the waits of its command were cancelled
    int startError = 0;  // errno of a failed start
    int exitCode = -1;   // -1: ended by a signal
    std::string output;  // its standard output
};

/// What a run does when the waits of the command it runs in are cancelled (its editor closes).
enum class OnCancel {
    finish,  // waits for the program's end (tools that end by themselves)
    end,     // ends the program (a dialog waiting for the user) and answers cancelled
};

/// Runs a program found on PATH and waits for it: inside a command's fiber by suspending it (the
/// host's idle resumes it), else handling our windows' events meanwhile.
ProgramResult runProgram(const std::vector<std::string>& argv, OnCancel onCancel = OnCancel::finish);

/// Opens a file or an address with the user's program: xdg-open with exactly one argument, a
/// relative path starting with "-" given as "./-..." so that it is never read as an option.
/// Answers whether it was started; it is not waited for.
bool openWithUserProgram(const std::string& target);

/// The Exec value of a desktop entry that runs `program` with the opened file: the path quoted
/// and escaped by the Desktop Entry rules (so '"', '$', '`', '\' and '%' stay themselves).
std::string desktopExecLine(const std::string& program);

/// Associates "*.zq" (audio/x-zq) with `program` for the user: a desktop entry, a shared-mime-info
/// package and the default in mimeapps.list, then the database tools. Changes nothing that is
/// already as it should be. False when a file could not be written.
bool registerSongAssociation(const std::string& program);

/// The desktop entry's file name.
inline constexpr const char* kDesktopEntryName = "audio.quorvenda.project.desktop";
inline constexpr const char* kSongMimeType = "audio/x-zq";

}  // namespace TQ::X11
