// A stdio stream that writes into memory growing as needed, for writers that print through a
// FILE* and whose output is wanted as a string (no size limit but memory).
#pragma once

#include <cstdio>
#include <string>

namespace TQ::System {

class MemoryStream {
public:
    /// Opens the stream; file() is null when memory is short.
    MemoryStream();
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* file() const { return file_; }
    /// Closes the stream and appends everything written to `out`; false (nothing appended) when
    /// the stream could not be opened or written. The stream cannot be used afterwards.
    bool finish(std::string& out);

private:
    std::FILE* file_ = nullptr;
    char* text_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace TQ::System
