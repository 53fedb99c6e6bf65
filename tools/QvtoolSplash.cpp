// qvtool splash OUTDIR --size WxH --frames N [--every K] [--seed S] [--loading FIRST-LAST | --loaded]
//               [--flags F] [--caption T] [--tagline T] [--colour C]
//     the splash overlay over a plain panel background, N frames at a fixed 60 frames per second,
//     with a stand-in library: --loading counts its samples from FIRST up by one per frame to
//     LAST (its total), then its worker stops; --loaded (the default) has nothing loading. Frame
//     f is written as OUTDIR/frame-FFFFF.png for every K-th frame (K 1 by default) from 0; the
//     frames between step the splash without a 3-D picture. S
//     seeds the user-interface thread's generator (1 by default); F is the splash's flags
//     (decimal or 0x hex; 102 by default); C a house colour 0xRRGGBBAA.
// Exit code 1 without a 3-D device (the reason on stderr) or when a PNG cannot be written.
#include "tools/QvtoolSplash.h"

#include "engine/support/ProgramVersion.h"
#include "platform/Random.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/D2DFactory.h"
#include "ui/toolkit/DrawInspection.h"
#include "ui/visuals/Splash.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Qvtool {

const char* const kSplashUsage =
    "       qvtool splash OUTDIR --size WxH --frames N [--every K] [--seed S]\n"
    "                     [--loading FIRST-LAST | --loaded] [--flags F] [--caption T] [--tagline T] [--colour C]\n";

namespace {

constexpr TQ::RGBA kPanelBackground = 0x303840FF;

bool readInt(std::string_view text, long long& out, long long least, long long most) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && p == text.data() + text.size() && out >= least && out <= most;
}

template <typename T>
bool readNumber(std::string_view text, T& out, long long least, long long most) {
    long long v = 0;
    if (!readInt(text, v, least, most)) return false;
    out = static_cast<T>(v);
    return true;
}

bool readPair(std::string_view text, char separator, int& a, int& b, long long least, long long most) {
    const std::size_t at = text.find(separator);
    return at != std::string_view::npos && readNumber(text.substr(0, at), a, least, most) &&
           readNumber(text.substr(at + 1), b, least, most);
}

// The library's worker, counting one sample a frame.
struct StandInLibrary : TQ::SplashHost {
    int count = 0, last = 0, width = 0, height = 0;
    bool loading = false;

    int librarySamples() override { return count; }
    int librarySampleTotal() override { return last; }
    bool libraryLoading() override { return loading; }
    TQ::Size frameSize() override { return {width, height}; }
    void nextFrame() {
        if (!loading) return;
        if (count < last) ++count;
        else loading = false;
    }
};

std::string versionLine() {
    char b[32];
    std::snprintf(b, sizeof b, "Version %.2f", TQ::getProgramVersion());
    return b;
}

}  // namespace

int splash(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string outDir = argv[1];
    int width = 0, height = 0, frames = 0, every = 1;
    std::uint32_t seed = 1;
    int flags = TQ::SplashFlags::kDefault;
    StandInLibrary library;
    const char* caption = nullptr;
    const char* tagline = nullptr;
    TQ::RGBA colour = 0;
    bool recolour = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--size" && more) {
            if (!readPair(argv[++i], 'x', width, height, 1, 4096)) return 2;
        } else if (a == "--frames" && more) {
            if (!readNumber(argv[++i], frames, 1, 1000000)) return 2;
        } else if (a == "--every" && more) {
            if (!readNumber(argv[++i], every, 1, 1000000)) return 2;
        } else if (a == "--seed" && more) {
            if (!readNumber(argv[++i], seed, 0, 0xFFFFFFFFLL)) return 2;
        } else if (a == "--loading" && more) {
            if (!readPair(argv[++i], '-', library.count, library.last, 0, 100000) || library.count > library.last)
                return 2;
            library.loading = true;
        } else if (a == "--loaded") {
            library.loading = false;
        } else if (a == "--flags" && more) {
            if (!readNumber(argv[++i], flags, 0, 0xFF)) return 2;
        } else if (a == "--caption" && more) {
            caption = argv[++i];
        } else if (a == "--tagline" && more) {
            tagline = argv[++i];
        } else if (a == "--colour" && more) {
            if (!readNumber(argv[++i], colour, 0, 0xFFFFFFFFLL)) return 2;
            recolour = true;
        } else {
            return 2;
        }
    }
    if (width == 0 || frames == 0) return 2;
    // The contexts keep the drawing factory, and with it the 3-D device, for the run.
    TQ::D2DDrawContext layer(width, height, 0xFFFFFF00, 5);
    TQ::D2DDrawContext picture(width, height, kPanelBackground, 5);
    std::string why;
    if (!DirectX::Factory::instance()->graphics(&why)) {
        std::fprintf(stderr, "ERROR: no 3-D rendering: %s\n", why.c_str());
        return 1;
    }
    library.width = width;
    library.height = height;

    // Every drawn frame is one step of 1/60 s, as while a video is exported.
    TQ::setFixedFrameRate(60);
    TQ::System::srand(seed);
    TQ::DUVorudSplashUI2 overlay(nullptr, &library);
    overlay.setVersionLine(versionLine());
    overlay.setFlags(flags);
    if (caption) overlay.setCaption(caption, 1, 0xFFFFFFFF, 0);
    if (tagline) overlay.setText(tagline);
    overlay.setVisible(true, false);

    const TQ::Rect whole{0, 0, width, height};
    // Frames that are not written step the splash through a context that draws no 3-D picture:
    // the timeline, the city's curves and the random numbers go exactly as for a drawn frame.
    TQ::D2DDrawContext skipped(width, height, 0xFFFFFF00, 2);
    for (int f = 0; f < frames; ++f) {
        const bool written = f % every == 0;
        layer.clear(0xFFFFFF00);
        overlay.drawOverlay(written ? &layer : &skipped);
        // The colour applies to a built city: the first frame builds it.
        if (f == 0 && recolour) overlay.setColour(colour);
        library.nextFrame();
        if (!written) continue;
        picture.clear(kPanelBackground);
        layer.drawTo(&picture, whole, whole);
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05d.png", f);
        const std::string path = outDir + name;
        if (!TQ::Inspection::savePng(&picture, path.c_str())) {
            std::fprintf(stderr, "ERROR: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace Qvtool
