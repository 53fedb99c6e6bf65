/*
 * Wraps open_memstream, which owns a growing buffer that must be released with free after the
 * stream closes.
 */
#include "platform/MemoryStream.h"

#include <cstdlib>

namespace TQ::System {

MemoryStream::MemoryStream() : file_(open_memstream(&text_, &length_)) {}

MemoryStream::~MemoryStream() {
    if (file_) std::fclose(file_);
    std::free(text_);
}

bool MemoryStream::finish(std::string& out) {
    if (!file_) return false;
    const bool failed = std::ferror(file_) != 0;
    // Closing flushes the stream and brings `text_` and `length_` up to date, so they are read
    // only afterwards.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!failed && closed && text_) out.append(text_, length_);
    std::free(text_);
    text_ = nullptr;
    return !failed && closed;
}

}  // namespace TQ::System
