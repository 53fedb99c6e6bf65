// qvtool listing (see QvtoolListing.h).
#include "tools/QvtoolListing.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/Selection.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "engine/support/MessageSink.h"
#include "tools/SongRender.h"
#include "ui/panels/Listing.h"
#include "ui/panels/SynthState.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace Qvtool {

const char* const kListingUsage =
    "qvtool listing SONG [--pattern N] [--selection C0:R0-C1:R1] [--synth CH [--play BLOCKS]]\n";

namespace {

// The one nonzero load status that still yields a listing; listing() returns it at the end.
constexpr int kLoadedWithErrors = 3;
constexpr int kBlockFrames = 512;

struct Options {
    const char* file = nullptr;
    int pattern = 0;
    bool selection = false;
    int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    int synthChannel = -1;
    int blocks = 0;
};

void error(const std::string& text) { TQ::postMessage("ERROR: " + text, TQ::kLogMessage, 1.0f); }

// The whole text must be a number within low and high, and out is written only then. An
// overflowing number is refused too, because strtol returns the largest or smallest long, which
// lies outside the ranges used here.
bool parseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

// The song may stand anywhere among the options: the first argument without a leading '-' is the
// file, and a second one is refused.
bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(a, "--pattern") == 0 && hasValue) {
            if (!parseInt(argv[++i], 0, TQ::kMaxPatterns - 1, o.pattern)) return false;
        } else if (std::strcmp(a, "--selection") == 0 && hasValue) {
            char tail = 0;
            // The trailing %c catches anything after the last number: "0:0-3:15" converts four
            // fields and passes, while "0:0-3:15x" converts five and fails.
            if (std::sscanf(argv[++i], "%d:%d-%d:%d%c", &o.c0, &o.r0, &o.c1, &o.r1, &tail) != 4) return false;
            // Checking the low end against 0, the high end against its limit and their order
            // bounds all four numbers.
            if (o.c0 < 0 || o.c1 > 63 || o.c0 > o.c1 || o.r0 < 0 || o.r1 > 255 || o.r0 > o.r1) return false;
            o.selection = true;
        } else if (std::strcmp(a, "--synth") == 0 && hasValue) {
            if (!parseInt(argv[++i], 0, 63, o.synthChannel)) return false;
        } else if (std::strcmp(a, "--play") == 0 && hasValue) {
            if (!parseInt(argv[++i], 0, 1 << 20, o.blocks)) return false;
        } else if (a[0] != '-' && !o.file) {
            o.file = a;
        } else {
            return false;
        }
    }
    // Playing only serves the synthesizer's state.
    return o.file && (o.blocks == 0 || o.synthChannel >= 0);
}

// Uses an engine of its own and loadPlayableSong() in place of the loader given to listing(),
// because the song may have to be played before the synthesizer is read.
int synthState(const Options& o) {
    TQ::Engine engine(TQ::Engine::LiveLink::none, TQ::Engine::Instruments::made);
    if (!engine.slots()) {
        error("The engine could not start.");
        return 1;
    }
    engine.setFollowHostTempo(false);
    std::string why;
    if (!TQ::Tools::loadPlayableSong(engine, o.file, why)) {
        error(std::string("Loading ") + o.file + " failed: " + why + ".");
        return 1;
    }
    // With no blocks asked for, playback is never started and the state is that of the freshly
    // loaded song. Otherwise 3 blocks run 1536 frames, fewer if the song stops first.
    if (o.blocks > 0 && engine.playSong(0, 0))
        for (int b = 0; b < o.blocks && engine.isPlaying(); ++b) engine.processBlock(kBlockFrames);
    const TQ::DUVorudV2* synth = engine.master().synth();
    std::string text;
    // The listing view's column order.
    static constexpr int kColumns[] = {TQ::SynthSection::kVoice, TQ::SynthSection::kModulators,
                                       TQ::SynthSection::kGlobal, TQ::SynthSection::kRoutings};
    // A missing synthesizer or core is an answer, not an error: the line is printed and the status
    // stays 0.
    if (!synth || !synth->core) {
        text = "No patch loaded.\n";
    } else {
        // Each section adds to the same text. The first one that returns false ends the loop, and
        // what was gathered until then is still printed.
        for (const int section : kColumns)
            if (!TQ::synthStateText(*synth->core, o.synthChannel, text, section)) break;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace

int listing(int argc, char** argv, SongLoad load) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;  // the caller prints the usage
    // The synthesizer's state replaces the listing, so --pattern and --selection have no effect
    // together with --synth.
    if (o.synthChannel >= 0) return synthState(o);
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>(song.get());
    const int loaded = load(*engine, o.file);
    if (loaded != 0 && loaded != kLoadedWithErrors) return loaded;
    const TQ::ModulePattern* pattern = song->pattern(o.pattern);
    if (!pattern) {
        error("No pattern " + std::to_string(o.pattern) + " in the song.");
        return 1;
    }
    TQ::Selection selection;
    // Built only when asked for; otherwise buildListing() gets a null pointer and lists the whole
    // pattern.
    if (o.selection) selection = TQ::Selection::of(o.pattern, o.c0, o.r0, o.c1, o.r1);
    TQ::FormulaMap formulas;
    const TQ::Listing listing =
        TQ::buildListing(*pattern, o.selection ? &selection : nullptr, &song->code, false, formulas);
    std::string text = TQ::listingEntriesText(listing);
    // Statistics describe the whole pattern, so a selection goes without them. The counts are
    // taken twice, with the flag off and on. Without engine services the statistics pointer is
    // null, and it is passed on as such.
    if (!o.selection) {
        const TQ::PlaybackStatistics* statistics = engine->services() ? &engine->services()->statistics : nullptr;
        text += '\n';
        text += TQ::listingStatisticsText(listing, TQ::countPatternData(*pattern, false, statistics),
                                          TQ::countPatternData(*pattern, true, statistics), statistics);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Either 0 or 3 by now, so a partly loaded song is listed and still reported.
    return loaded;
}

}  // namespace Qvtool
