// The cell code built-ins that reach outside the song: MIDI, system-exclusive and timecode
// messages, lines for a listening application, and requests to the editor.
#pragma once

namespace TQ::Formula {

class DUVorudParser;

/// Defines these built-ins in a parser.
void registerOutputVocabulary(DUVorudParser& parser);

}  // namespace TQ::Formula
