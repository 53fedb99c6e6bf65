// qvtool play IN OUT.wav [--rate R]: renders a song file as a float WAV (see SongRender.h). A
// render of nothing but silence from a song with notes is written all the same, with a warning
// and the exit status 4: a song whose instruments cannot sound would otherwise pass for played.
#include "engine/instruments/FileKinds.h"
#include "tools/QvtoolSoundFont.h"
#include "tools/SongRender.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace TQ::Tools {

int play(int argc, char** argv) {
    // argv: qvtool play IN OUT [--rate R]
    if (argc != 4 && argc != 6) return 2;
    double rate = 48000.0;
    if (argc == 6) {
        if (std::strcmp(argv[4], "--rate") != 0) return 2;
        char* end = nullptr;
        rate = std::strtod(argv[5], &end);
        if (!end || *end != 0 || !(rate >= 8000.0 && rate <= 384000.0)) {
            std::fprintf(stderr, "ERROR: the rate must be a number from 8000 to 384000.\n");
            return 2;
        }
    }
    // A SoundFont bank, or one of its presets, plays as an instrument.
    if (isSoundFontFile(argv[2]) || instrumentFileKind(argv[2]) == 3)
        return Qvtool::playPresets(argv[2], argv[3], rate);
    // The frames go to the file as they are rendered: a long song needs no room for all of them.
    SongPlayer player;
    std::string error;
    if (!player.load(argv[2], rate, error)) {
        std::fprintf(stderr, "ERROR: Playing %s failed: %s.\n", argv[2], error.c_str());
        return 1;
    }
    FloatWavWriter writer;
    if (!writer.open(argv[3], rate)) {
        std::fprintf(stderr, "ERROR: Writing %s failed: %s.\n", argv[3], writer.problem().c_str());
        return 1;
    }
    std::size_t total = 0;
    // Whether any frame rose to -90 dBFS: looked for only until one has.
    bool sounded = false;
    const std::size_t songFrames = player.play(
        [&](const float* left, const float* right, int frames) {
            for (int i = 0; i < frames && !sounded; ++i)
                sounded = std::fabs(left[i]) >= kSilenceLevel || std::fabs(right[i]) >= kSilenceLevel;
            writer.write(left, right, static_cast<std::size_t>(frames));
        },
        total);
    if (!writer.close()) {
        std::fprintf(stderr, "ERROR: Writing %s failed: %s.\n", argv[3], writer.problem().c_str());
        return 1;
    }
    std::printf("%zu frames of song, %zu frames of tail\n", songFrames, total - songFrames);
    const int status =
        !sounded && player.song() && countSongNotes(*player.song()) > 0 ? warnSilentRender(argv[2], *player.song()) : 0;
    // The program ends next.
    player.leaveToProcessEnd();
    return status;
}

}  // namespace TQ::Tools
