// qvtool render IN OUT.wav|OUT.flac PATTERN FIRST-TRACK LAST-TRACK FIRST-ROW LAST-ROW [--rate R]:
// renders a selection of a song as the pattern editor's audio copy does (the selection's active
// channels mixed, normalised to a peak of 0.5 at 32 bits) and saves it with the sample writers.
// The song is loaded as qvtool play loads it (with the built-in library when it plays library
// instruments). A selection with notes that renders nothing but silence is saved all the same,
// with a warning and the exit status 4.
#include "tools/QvtoolRender.h"

#include "engine/core/Engine.h"
#include "engine/instruments/SampleData.h"
#include "engine/model/Module.h"
#include "engine/model/Selection.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "tools/SongRender.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace Qvtool {

namespace {

bool number(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end && end != text && *end == 0 && out >= low && out <= high;
}

float peakOf(const TQ::SampleData& audio) {
    float peak = 0.0f;
    for (int c = 0; c < std::min(audio.channels, 2); ++c)
        for (std::int32_t i = 0; i < audio.frames; ++i) peak = std::max(peak, std::fabs(audio.buffer.channel[c][i]));
    return peak;
}

bool endsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

}  // namespace

void normaliseCopy(TQ::SampleData& audio) {
    const float peak = peakOf(audio);
    if (!(peak > 0.0f)) return;
    const float gain = 0.5f / peak;
    for (int c = 0; c < std::min(audio.channels, 2); ++c)
        for (std::int32_t i = 0; i < audio.frames; ++i) audio.buffer.channel[c][i] *= gain;
}

int render(int argc, char** argv) {
    // argv: qvtool render IN OUT PATTERN FIRST-TRACK LAST-TRACK FIRST-ROW LAST-ROW [--rate R]
    if (argc != 9 && argc != 11) return 2;
    long values[5];
    const long highs[5] = {199, 63, 63, 255, 255};
    for (int i = 0; i < 5; ++i)
        if (!number(argv[4 + i], 0, highs[i], values[i])) {
            std::fprintf(stderr, "ERROR: pattern 0-199, tracks 0-63 and rows 0-255 are whole numbers.\n");
            return 2;
        }
    double rate = 48000.0;
    if (argc == 11) {
        char* end = nullptr;
        rate = std::strtod(argv[10], &end);
        if (std::strcmp(argv[9], "--rate") != 0 || !end || *end != 0 || !(rate >= 8000.0 && rate <= 384000.0)) {
            std::fprintf(stderr, "ERROR: the rate must be a number from 8000 to 384000.\n");
            return 2;
        }
    }
    const std::string out = argv[3];
    const bool flac = endsWith(out, ".flac");
    if (!flac && !endsWith(out, ".wav")) {
        std::fprintf(stderr, "ERROR: the output is a .wav or .flac file.\n");
        return 2;
    }

    // An offline render serves no client: the user's live link stays free for a running program.
    auto engine = std::make_unique<TQ::Engine>(TQ::Engine::LiveLink::none);
    if (!engine->slots()) {
        std::fprintf(stderr, "ERROR: the engine could not start.\n");
        return 1;
    }
    engine->setSampleRate(static_cast<float>(rate));
    if (const std::string why = TQ::Tools::unreadableReason(argv[2]); !why.empty()) {
        std::fprintf(stderr, "ERROR: Loading %s failed: %s.\n", argv[2], why.c_str());
        return 1;
    }
    if (std::string why; !TQ::Tools::loadPlayableSong(*engine, argv[2], why)) {
        std::fprintf(stderr, "ERROR: %s could not be loaded whole: %s.\n", argv[2], why.c_str());
        return 1;
    }
    engine->settleMasterLevels();
    const TQ::Selection selection =
        TQ::Selection::of(static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[3]),
                          static_cast<int>(values[2]), static_cast<int>(values[4]));
    TQ::SampleData audio;
    if (!engine->renderSelection(selection, audio)) {
        std::fprintf(stderr, "ERROR: the selection could not be rendered.\n");
        return 1;
    }
    // Nothing but silence from notes is written all the same, and said: a song whose instruments
    // cannot sound would otherwise pass for rendered.
    const bool silent =
        !(peakOf(audio) >= TQ::Tools::kSilenceLevel) && TQ::Tools::countSelectionNotes(*engine->module, selection) > 0;
    normaliseCopy(audio);
    // The writers replace the file only once it is whole (nothing partial is left) and answer
    // only whether they did: the system's reason is what the failed call left in errno.
    errno = 0;
    if (!(flac ? audio.saveFlac(out.c_str()) : audio.saveWav(out.c_str()))) {
        const int why = errno;
        const std::string reason = why != 0 ? TQ::Tools::reasonOf(why) : "the file could not be written";
        std::fprintf(stderr, "ERROR: Writing %s failed: %s.\n", out.c_str(), reason.c_str());
        return 1;
    }
    std::printf("%d frames at %u Hz\n", audio.frames, audio.sampleRate);
    if (silent) return TQ::Tools::warnSilentRender(argv[2], *engine->module);
    return 0;
}

}  // namespace Qvtool
