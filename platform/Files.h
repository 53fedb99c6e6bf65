// File-system steps shared by every writer that replaces a user's file through a private
// temporary file and a rename.
#pragma once

#include <string>
#include <sys/types.h>

namespace TQ::System {

/// The folder part of a path: "." for a bare name, "/" for a file at the root.
std::string folderOf(const std::string& path);

/// The permission bits for a file that replaces `path`: the old file's when there is one, else
/// what a file the user creates gets under the current umask. A temporary file starts private,
/// so the writer applies these before renaming it over the target.
mode_t replacementMode(const std::string& path);

/// Flushes a folder's entries, so that a rename into it survives a crash; best effort.
void syncFolder(const std::string& folder);

}  // namespace TQ::System
