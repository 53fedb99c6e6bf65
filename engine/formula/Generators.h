// The generating built-ins of the cell code language: chords, arpeggios, tuplets, fractals,
// clusters, dice and tunings. Registering them also installs the writers that put a chord's
// notes into cells, for assignments and for stored results.
#pragma once

namespace TQ::Formula {

class DUVorudParser;

/// Defines these built-ins in a parser.
void registerGeneratorVocabulary(DUVorudParser& parser);

/// Switches the formula context's access recording off while it lives and on again however the
/// built-in that holds it ends.
class AccessRecordingOff {
public:
    AccessRecordingOff();
    ~AccessRecordingOff();
    AccessRecordingOff(const AccessRecordingOff&) = delete;
    AccessRecordingOff& operator=(const AccessRecordingOff&) = delete;
};

}  // namespace TQ::Formula
