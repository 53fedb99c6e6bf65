// qvtool render: a selection of a song rendered offline into a WAV or FLAC file.
#pragma once

namespace TQ {
class SampleData;
}

namespace Qvtool {

inline constexpr const char* kRenderUsage =
    "       qvtool render IN OUT.wav|OUT.flac PATTERN FIRST-TRACK LAST-TRACK FIRST-ROW LAST-ROW [--rate R]\n";

/// Scales the sound so that its peak is 0.5 (full scale of the 32-bit values), as the pattern
/// editor's audio copy leaves it; silence stays silent.
void normaliseCopy(TQ::SampleData& audio);

int render(int argc, char** argv);

}  // namespace Qvtool
