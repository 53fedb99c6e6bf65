// The qvtool subcommands that live in files of their own; each answers the exit code.
#pragma once

namespace Qvtool {

/// qvtool dirs: the data folder and the documents folder, one line each.
int dirs();
/// qvtool ls DIR: one line per entry of the folder as the file browser lists it.
int ls(const char* folder);
/// qvtool resource TYPE NAME: the bytes of an embedded resource on the standard output.
int resource(const char* type, const char* name);

}  // namespace Qvtool
