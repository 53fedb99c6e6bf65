// The process's constant tables: pitch tables with their note names, slide, pan-law and
// rotation tables. Note starts and pitch slides on the audio thread are lookups here.
#pragma once

namespace TQ {

/// Number of note-naming rows of a pitch table (row 0 is the default naming).
inline constexpr int kNamingRows = 263;
/// One naming row: 13 pitch classes (C up to the next C), sharp spelling then flat spelling,
/// each two characters and a terminating zero.
using NoteNameBlock = char[26][3];

/// The note-name block `scheme` of the current pitch table of the shared constants. A scheme
/// outside 0..262 reads row 0. Before any shared constants exist, the default names.
const NoteNameBlock& noteNameBlock(int scheme);

}  // namespace TQ
