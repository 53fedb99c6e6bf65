// qvtool draw-test d2d|vst W H OUT.png   draws the diagnostic picture in a context of that kind
//                                         and size and writes it as a PNG.
// qvtool fonts config                     prints the private font configuration (a fonts.conf).
// qvtool fonts match PATTERN              prints the file that configuration picks ("Arial:bold").
// qvtool fonts measure d2d|vst FACE SIZE STYLE TEXT
//                                         prints measureText's rectangle of the text in that font.
#include "tools/QvtoolDraw.h"

#include "platform/draw/Fonts.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"
#include "ui/toolkit/VSTDrawContext.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace Qvtool {

namespace {
bool readSide(const char* text, int& out) {
    const char* end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && p == end && out > 0 && out <= 32767;
}
}  // namespace

const char* const kDrawUsage =
    "       qvtool draw-test d2d|vst W H OUT.png\n       qvtool fonts config\n       qvtool fonts match PATTERN\n"
    "       qvtool fonts measure d2d|vst FACE SIZE STYLE TEXT\n";

int drawTest(int argc, char** argv) {
    // argv: draw-test KIND W H OUT
    int w = 0;
    int h = 0;
    if (argc != 5 || !readSide(argv[2], w) || !readSide(argv[3], h)) return 2;
    std::unique_ptr<TQ::IDrawContext> context;
    if (std::strcmp(argv[1], "d2d") == 0) context = std::make_unique<TQ::D2DDrawContext>(w, h, 0, 5);
    else if (std::strcmp(argv[1], "vst") == 0) context = std::make_unique<TQ::VSTDrawContext>(w, h, 0);
    if (!context) return 2;
    context->drawTestPattern();
    if (!TQ::Inspection::savePng(context.get(), argv[4])) {
        std::fprintf(stderr, "ERROR: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}

int fonts(int argc, char** argv) {
    // argv: fonts config | fonts match PATTERN
    if (argc == 2 && std::strcmp(argv[1], "config") == 0) {
        std::fputs(TQ::Draw::fontConfigText().c_str(), stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "match") == 0) {
        const std::string file = TQ::Draw::matchFontFile(argv[2]);
        if (file.empty()) {
            std::fprintf(stderr, "ERROR: no font matches %s\n", argv[2]);
            return 1;
        }
        std::printf("%s\n", file.c_str());
        return 0;
    }
    int size = 0;
    int style = 0;
    if (argc == 7 && std::strcmp(argv[1], "measure") == 0 && readSide(argv[4], size) &&
        std::from_chars(argv[5], argv[5] + std::strlen(argv[5]), style).ec == std::errc()) {
        std::unique_ptr<TQ::IDrawContext> context;
        if (std::strcmp(argv[2], "d2d") == 0) context = std::make_unique<TQ::D2DDrawContext>(2000, 200, 0, 5);
        else if (std::strcmp(argv[2], "vst") == 0) context = std::make_unique<TQ::VSTDrawContext>(2000, 200, 0);
        if (!context) return 2;
        context->setFontByName(argv[3], size, style);
        TQ::Rect r;
        context->measureText(argv[6], r, 0);
        std::printf("%d %d %d %d\n", r.left, r.top, r.right, r.bottom);
        return 0;
    }
    return 2;
}

}  // namespace Qvtool
