// qvtool render: a selection of a song rendered offline into a WAV or FLAC file.
#pragma once

namespace Qvtool {

inline constexpr const char* kRenderUsage =
    "       qvtool render IN OUT.wav|OUT.flac PATTERN FIRST-TRACK LAST-TRACK FIRST-ROW LAST-ROW [--rate R]\n";

int render(int argc, char** argv);

}  // namespace Qvtool
