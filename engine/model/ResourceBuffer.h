// Copies of the library's embedded resources (tutorial songs, sounds, pages) into file buffers,
// so that the readers of files read them the same way.
#pragma once

#include "engine/io/FileBuffer.h"

#include <string_view>

namespace TQ::ResourceBuffer {

/// Fills the buffer with a copy of the resource (type and name or number compared without
/// regard to case), cursor at the start. False when there is no such resource (the buffer keeps
/// what it held) or memory is short (the buffer is then empty).
bool load(FileBuffer& buffer, std::string_view name, std::string_view type);
bool load(FileBuffer& buffer, int number, std::string_view type);

}  // namespace TQ::ResourceBuffer
