// qvtool viewer: the song viewer's panel drawn off screen, without a window.
#pragma once

namespace Qvtool {

/// `qvtool viewer SONG [--order N] [--select C0 R0 C1 R1] [--scroll Y] --size WxH --png OUT`:
/// the viewer's panel over the song, laid out at that size: `--order` shows the pattern of order
/// entry N and selects it in the overview, `--select` selects channels C0..C1 and rows R0..R1 of
/// the shown pattern, `--scroll` scrolls the overview to pixel row Y (bounded as the wheel
/// bounds it). The song is loaded as the viewer loads it (its channel groups made whole, its
/// reverb set). argv[0] = "viewer". 0 done; 1 a song that cannot be loaded or a picture not
/// written; 2 a usage error; 3 a song loaded in part (drawn all the same).
int viewer(int argc, char** argv);

extern const char* const kViewerUsage;

}  // namespace Qvtool
