// The three pools that every note, note group and note frame of the process comes from. The
// shared services object owns one of each; they are shared by every engine and preview player.
#pragma once

#include <cstdint>

#include "engine/support/FixedPool.h"
#include "engine/sound/Note.h"
#include "engine/sound/NoteGroup.h"

namespace TQ {

inline constexpr std::uint32_t kFramePoolCapacity = 16384;
inline constexpr std::uint32_t kNotePoolCapacity = 262144;
inline constexpr std::uint32_t kNoteGroupPoolCapacity = 262144;

using FramePool = FixedPool<Note::Frame>;
using NotePool = FixedPool<Note>;
using NoteGroupPool = FixedPool<NoteGroup>;

}  // namespace TQ
