/*
 * Runs recorded detections through one Vision object and writes the resulting labels into pattern
 * 0 of a loaded song. Live messages are handled first, then stored frames, so both act on the same
 * Vision state and the same pattern. The optional overlay picture is drawn from the state this
 * leaves behind, and the song is saved last. A failure at any earlier step therefore returns
 * before saveSong() is called.
 */
#include "tools/QvtoolVision.h"

#include "engine/core/Engine.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/support/MessageSink.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"
#include "ui/visuals/vision/DetectionOverlay.h"
#include "ui/visuals/vision/Vision.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Qvtool {

const char* const kVisionUsage =
    "       qvtool vision SONG OUT.zq [--live FILE] [--stored FILE --frame N...] [--png OUT.png --size WxH]\n";

namespace {

// Pointers refer to the argv texts and stay null when the option is absent; vision() uses that to
// decide which steps run.
struct Options {
    const char* song = nullptr;
    const char* out = nullptr;
    const char* live = nullptr;
    const char* stored = nullptr;
    std::vector<std::uint32_t> frames;
    const char* png = nullptr;
    int width = 0, height = 0;
};

// The target type sets the accepted range: for a 32-bit unsigned frame number, "-1" and
// "4294967296" both fail, as does text with anything left after the digits.
template <class T>
bool parseNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Positional arguments may stand among the options: the first fills song, the second out, and a
// third is a usage error. Repeated --frame values accumulate in the order given, while other
// repeated options keep the last value. An option lacking its value also ends in the final else.
bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--live" && hasValue) {
            o.live = argv[++i];
        } else if (arg == "--stored" && hasValue) {
            o.stored = argv[++i];
        } else if (arg == "--frame" && hasValue) {
            std::uint32_t n = 0;
            if (!parseNumber(argv[++i], n)) return false;
            o.frames.push_back(n);
        } else if (arg == "--png" && hasValue) {
            o.png = argv[++i];
        } else if (arg == "--size" && hasValue) {
            const std::string_view size = argv[++i];
            const std::size_t x = size.find('x');
            if (x == std::string_view::npos || !parseNumber(size.substr(0, x), o.width) ||
                !parseNumber(size.substr(x + 1), o.height))
                return false;
        } else if (!arg.starts_with("--") && !o.song) {
            o.song = argv[i];
        } else if (!arg.starts_with("--") && !o.out) {
            o.out = argv[i];
        } else {
            return false;
        }
    }
    // Frames need stored detections; a picture needs its size.
    return o.song && o.out && (o.frames.empty() || o.stored) && (!o.png || (o.width > 0 && o.height > 0));
}

void error(const std::string& text) { TQ::postMessage("ERROR: " + text, TQ::kLogMessage, 1.0f); }

// Returns false only when the file cannot be opened; an empty file feeds nothing and counts as
// success.
bool feedLive(TQ::AI::Vision<TQ::AI::LiveScene>& vision, const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error(std::string("The live messages in ") + path + " could not be read.");
        return false;
    }
    // Each line is passed on without its newline, as bytes with a length. The buffer is reused for
    // the next line, so the pointer holds good only during the call.
    std::string line;
    while (std::getline(in, line)) vision.process(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    return true;
}

// Draws the stored scene as the last selectFrame() call left it; the live scene is not passed to
// the overlay.
bool drawOverlay(const TQ::AI::Vision<TQ::AI::LiveScene>& vision, const Options& o) {
    // Only the upper limit is tested here, since parseOptions() already demands positive sizes
    // when --png is given. Exceeding it yields exit code 1, not the usage code 2.
    if (o.width > 4096 || o.height > 4096) {
        error("The picture size must be 1x1 to 4096x4096.");
        return false;
    }
    TQ::D2DDrawContext picture(o.width, o.height, TQ::Colours::kBlack, 5);
    picture.clear(TQ::Colours::kBlack);
    TQ::AI::drawDetectionOverlay(picture, {0, 0, o.width, o.height}, vision.detections(), vision.stored());
    if (TQ::Inspection::savePng(&picture, o.png)) return true;
    error(std::string("The picture could not be written to ") + o.png + ".");
    return false;
}

}  // namespace

int vision(int argc, char** argv, SongLoad load) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    auto song = std::make_unique<TQ::Module>();
    auto engine = std::make_unique<TQ::Engine>(song.get());
    const int loaded = load(*engine, o.song);
    // Only 1 stops the run here. Any other result of the loader is kept and becomes the exit code
    // once the song is saved.
    if (loaded == 1) return 1;
    auto vision = std::make_unique<TQ::AI::Vision<TQ::AI::LiveScene>>();
    TQ::Pattern& pattern = *song->pattern(0);
    if (o.live) {
        if (!feedLive(*vision, o.live)) return 1;
        // Labels are written once, after the whole file has been fed, and only if the Vision then
        // reports itself fresh; otherwise the pattern gets no live labels.
        if (vision->fresh()) TQ::AI::writeLiveVisionLabels(pattern, vision->live());
    }
    if (o.stored) {
        TQ::FileBuffer file;
        // The short circuit keeps the detections from being parsed out of a buffer that failed to
        // load.
        if (!file.load(o.stored) || !vision->detections().load(file)) {
            error(std::string("The detections in ") + o.stored + " could not be read.");
            return 1;
        }
        // Frames are selected in command-line order and labels written after each, so order
        // matters. A number that selectFrame() refuses is skipped without an error.
        for (const std::uint32_t n : o.frames)
            if (vision->selectFrame(n)) TQ::AI::writeStoredVisionLabels(pattern, vision->stored());
    }
    if (o.png && !drawOverlay(*vision, o)) return 1;
    if (!TQ::saveSong(*engine, o.out, TQ::DocumentFlags::kSongArchive)) return 1;
    return loaded;
}

}  // namespace Qvtool
