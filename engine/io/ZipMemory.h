// Archives held in memory or in an already open stream, for minizip.
//
// minizip opens its archives by name through a table of file functions. These tables make it
// read an archive held in a memory block (a song loaded whole, a zip nested in a zip), write one
// into a growing string (the version history being built), or use a stream the caller opened
// itself (a private temporary file), so that no archive ever has to be reopened by a name
// someone else could redirect.
#pragma once

#include <ioapi.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace TQ {

/// The name handed to minizip for archives that are not files; the functions ignore it.
inline constexpr const char* kZipMemoryName = "__notused__";

/// A memory file: read from `data` (not owned), or, with a `sink`, written into the sink (which
/// the file then also reads back, as minizip rereads what it wrote).
struct ZipMemoryFile {
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
    std::string* sink = nullptr;
    std::uint64_t position = 0;
    bool failed = false;  // a read or write outside what the file allows

    ZipMemoryFile() = default;
    ZipMemoryFile(const void* bytes, std::uint64_t count)
        : data(static_cast<const unsigned char*>(bytes)), size(count) {}
    explicit ZipMemoryFile(std::string& target) : sink(&target) {}
};

/// File functions over `file` (which must outlive the archive handle).
zlib_filefunc64_def zipMemoryFunctions(ZipMemoryFile& file);
/// File functions over an open stdio stream (read/write, seekable). Closing the archive does
/// not close the stream: its owner does, and checks that result.
zlib_filefunc64_def zipStreamFunctions(std::FILE* stream);

}  // namespace TQ
