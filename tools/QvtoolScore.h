// qvtool score: the notation text a score pane draws for a rectangle of a pattern.
#pragma once

namespace TQ {
class Engine;
}

namespace Qvtool {

/// Loads a file into the engine's song; 0 when it could be read.
using SongLoad = int (*)(TQ::Engine& engine, const char* path);

/// `qvtool score FILE --pattern P --layout full|interactive|piano --rows A-B --channels A-B
/// [--highlight R] [--playing] [--concert] [--size WxH] [--png OUT]` with argv[0] = "score": 0 when
/// the text was written (and, with --png, drawn into the picture as the pane shows it), 1 for a
/// file or pattern that cannot be used or a text not drawn, 2 for a usage error.
int score(int argc, char** argv, SongLoad load);

extern const char* const kScoreUsage;

}  // namespace Qvtool
