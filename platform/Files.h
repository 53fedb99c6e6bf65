// File-system steps shared by every writer that replaces a user's file through a private
// temporary file and a rename, and the descriptor, stream and scratch-folder calls of the layers
// above, which reach the system through here only.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

struct stat;

namespace TQ::System {

/// The folder part of a path: "." for a bare name, "/" for a file at the root.
std::string folderOf(const std::string& path);

/// The permission bits for a file that replaces `path`: the old file's when there is one, else
/// what a file the user creates gets under the current umask. A temporary file starts private,
/// so the writer applies these before renaming it over the target.
mode_t replacementMode(const std::string& path);

/// 0 when something exists at `path` (followed through links), else why not (an errno value:
/// ENOENT when nothing is there).
int pathError(const std::string& path);

/// Flushes a folder's entries, so that a rename into it survives a crash; best effort.
void syncFolder(const std::string& folder);

/// The target a temporary file of a replacement stands for: its name is "~", the target's name,
/// "." and mkstemp's six letters or digits. Empty for a name of any other form.
std::string_view temporaryTarget(std::string_view name);
/// How long a temporary file must lie untouched (seconds) before a sweep takes it for the
/// leftover of a killed replacement: a replacement still running keeps writing to its file.
inline constexpr std::time_t kStaleTemporaryAge = 60;
/// Which targets' temporary files a sweep may remove, by the target's name.
using TargetTest = std::function<bool(std::string_view target)>;
/// Whether the folder entry `name` with `status` (not followed through links) is the leftover of
/// a killed replacement that a sweep removes: a temporary file of a target `ofTarget` accepts, a
/// regular file owned by `user`, untouched for more than kStaleTemporaryAge at `now`.
bool isStaleTemporary(std::string_view name, const struct stat& status, std::time_t now, uid_t user,
                      const TargetTest& ofTarget);
/// Removes the stale temporary files (isStaleTemporary, for this user now) of the targets that
/// `ofTarget` accepts from `folder`; best effort. Every replacement sweeps those of its own
/// target; writers that own a kind of file sweep the temporaries of all their files.
void removeStaleTemporaries(const std::string& folder, const TargetTest& ofTarget);

/// The private temporary file a replacement is written to: open for reading and writing, mode
/// 0600, in the target's folder. The writer may write through `fd`, or through a stream of its
/// own on a duplicate of it (`fdopen(dup(fd), ...)`), which it flushes and closes itself.
struct TemporaryFile {
    int fd = -1;
    std::string path;
};

/// The step of a replacement that failed.
enum class ReplaceStep {
    none,     // the target was replaced
    create,   // no temporary file could be made beside the target
    write,    // the writer answered false
    flush,    // flushing, syncing, setting the permissions or closing the temporary file failed
    replace,  // the rename over the target failed
};

struct ReplaceOutcome {
    ReplaceStep failed = ReplaceStep::none;
    int error = 0;  // errno of the failed step; 0 for a writer's own failure
    explicit operator bool() const { return failed == ReplaceStep::none; }
};

using FileWriter = std::function<bool(const TemporaryFile&)>;

/// The one way the program replaces a file: `write` fills a private temporary file (mkstemp) in
/// the folder of `path`; it is flushed and synced, given the old file's permissions (or the
/// user's default for a new file), renamed over `path`, and the folder is synced. Whatever step
/// fails, the temporary file is removed and the file at `path` stays as it was. Any thread but
/// the audio thread (it allocates and waits for the disk).
ReplaceOutcome replaceFile(const std::string& path, const FileWriter& write);
/// The same for a program: whoever may read the replacement may also run it.
ReplaceOutcome replaceProgramFile(const std::string& path, const FileWriter& write);
/// The same for bytes held in memory.
ReplaceOutcome replaceFile(const std::string& path, const void* bytes, std::size_t size);
/// The same for a writer that prints to a stdio stream: the stream is flushed and checked for
/// errors before the replacement goes on.
ReplaceOutcome replaceFileWithStream(const std::string& path, const std::function<bool(std::FILE*)>& write);
/// Replaces `path` by moving the finished file `finished` (written whole elsewhere) over it,
/// permissions and all: the file is synced, renamed over `path` and the folder synced. Across
/// file systems (no rename) it is copied as replaceFile writes, through a private temporary file
/// beside the target that takes its permissions, and removed once the copy has replaced the
/// target. Whatever step fails, the file at `path` and the finished file stay as they were (the
/// step `write`: the finished file could not be read). Any thread but the audio thread.
ReplaceOutcome replaceFileByMoving(const std::string& path, const std::string& finished);
/// Writes all of `size` bytes to `fd`, going on after interruptions; false on any failure.
bool writeAll(int fd, const void* bytes, std::size_t size);

/// The system's folder for temporary files: $TMPDIR when it is an absolute path, else "/tmp".
std::string temporaryFolder();
/// Makes a new file of this user only (mkstemp: mode 0600, created exclusively, so no planted
/// file or link can take it) from `pattern`, whose last six characters "XXXXXX" are replaced in
/// place. Its open descriptor, or -1.
int makePrivateFile(std::string& pattern);

/// Makes a new folder of this user only (mkdtemp: mode 0700) from `pattern`, whose last six
/// characters "XXXXXX" are replaced in place. False when it cannot be made.
bool makePrivateFolder(std::string& pattern);
/// Removes an empty folder; false when it is not empty or cannot be removed.
bool removeFolder(const std::string& folder);
/// Removes the files in a folder of scratch files, then the folder; best effort (a folder inside
/// it keeps the folder).
void removeFolderWithFiles(const std::string& folder);

/// Closes a descriptor these functions gave.
void closeFile(int fd);
/// A stdio stream of its own on a duplicate of `fd` (a writer that must close its stream leaves
/// `fd` open that way); null when it cannot be made, errno saying why.
std::FILE* duplicateStream(int fd, const char* mode);

/// openRegularFile's problem for a path that names something else than a regular file.
inline constexpr const char* kNotRegularFile = "not a regular file";
/// Opens an outside file for reading without ever waiting on it: a FIFO or a device in a song's
/// place would block `open` for ever. Only a regular file is accepted. The descriptor (blocking
/// again, for the reads that follow), or -1 with `problem` saying why ("not a regular file", or
/// the system's reason).
int openRegularFile(const char* path, std::string* problem = nullptr);
/// The same as a stdio stream for reading ("rb"); null with `problem` saying why.
std::FILE* openRegularStream(const char* path, std::string* problem = nullptr);
/// Whether `path` names something else than a regular file (a FIFO, a device, a folder): what a
/// reader that opens files by name refuses first. A missing or unreadable file is not.
bool namesIrregularFile(const char* path);

/// A mkstemp/mkdtemp pattern for a scratch file or folder of this process inside `folder`:
/// folder/prefix.PID.XXXXXX. A process killed in the middle of its work leaves such things
/// behind, so what processes that are gone left under the same prefix (and names of the older
/// form prefix.XXXXXX untouched for a minute) is removed first, when it is the user's own.
std::string processScratchPattern(const std::string& folder, const std::string& prefix);

}  // namespace TQ::System
