// The user's folders for the system's files and the path helpers that compose names in them.
//
// Data folder: $XDG_DATA_HOME/Quorvenda, else ~/.local/share/Quorvenda (private, 0700): settings,
// recent files, recovery and temporary files. Documents folder: the user's XDG documents folder
// (user-dirs.dirs, else the home folder) + "/Quorvenda". Paths are byte strings as the file system
// keeps them, joined by "/". Every operation leaves its output unchanged when it fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace TQ {

/// The bytes a caller's path buffer holds (terminator included).
inline constexpr std::size_t kPathBufferSize = 1024;

/// Data folder + "/" + name; creates the folder (and missing parents) with mode 0700. False when
/// there is no home to put it in or the folder cannot be made. An empty name ends the path in "/".
bool getUserDataPath(std::string& out, std::string_view name);
/// The same path into a caller's buffer of kPathBufferSize bytes; untouched when it fails or
/// when the path and its terminator do not fit (a cut path would name another file).
void copyUserDataPath(char* buffer, std::string_view name);
/// Documents folder + "/Quorvenda/" + name; creates the folder. False when it cannot be made.
bool getDocumentsPath(std::string& out, std::string_view name);
/// The data folder's copy of a settings file when it exists and can be read; creates nothing.
bool findSettingsFile(std::string& out, std::string_view name);

/// Just past the last `c` in the text, or the text itself when there is none ('/' gives a
/// path's file name).
const char* afterLast(const char* text, char c);
/// Whether the path is the root of the file system ("/" alone).
bool isDriveRoot(std::string_view path);
/// The file's path relative to the folder (the file alone when it is absolute) with "." and
/// ".." steps resolved; ".." never climbs above the root or the start of a relative path.
std::string combinePath(std::string_view folder, std::string_view file);

namespace System {

/// The home folder: $HOME when absolute, else the password database's; empty when neither.
std::string homeFolder();

/// The process's working folder (where it was started, unless it moved); empty when it cannot
/// be told or is longer than 4095 bytes.
std::string workingFolder();

/// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else ~/.config; empty
/// without a home.
std::string configFolder();

/// Reads the value of `XDG_<key>_DIR` from the text of a user-dirs.dirs file as data, as the
/// xdg-user-dirs tools define it: a line `XDG_KEY_DIR="$HOME/sub"` or `XDG_KEY_DIR="/abs"`,
/// backslash escaping the next character; the last valid line wins. "$HOME" is replaced by
/// `home`. Nothing for a missing key or a line of any other form.
std::optional<std::string> readUserDirsEntry(std::string_view text, std::string_view key, std::string_view home);

/// The user's documents folder: the user-dirs.dirs entry ($XDG_CONFIG_HOME, else ~/.config),
/// else the home folder; empty without a home.
std::string documentsFolder();

}  // namespace System

}  // namespace TQ
