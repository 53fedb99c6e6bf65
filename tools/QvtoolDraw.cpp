// qvtool draw-test d2d|vst W H OUT.png   draws the diagnostic picture in a context of that kind
//                                         and size and writes it as a PNG.
// qvtool draw-test palette OUT.png       the colour palette's popup (font size 16, border 2).
// qvtool draw-test dialog OUT.png        a dialog page with a button, a slider and a drop list.
// qvtool fonts config                     prints the private font configuration (a fonts.conf).
// qvtool fonts match PATTERN              prints the file that configuration picks ("Arial:bold").
// qvtool fonts measure d2d|vst FACE SIZE STYLE TEXT
//                                         prints measureText's rectangle of the text in that font.
#include "tools/QvtoolDraw.h"

#include "platform/draw/Fonts.h"
#include "platform/Dpi.h"
#include "platform/ThemeColours.h"
#include "ui/toolkit/Buttons.h"
#include "ui/toolkit/D2DDrawContext.h"
#include "ui/toolkit/DrawInspection.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Panel.h"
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

bool save(TQ::IDrawContext* context, const char* path) {
    if (TQ::Inspection::savePng(context, path)) return true;
    std::fprintf(stderr, "ERROR: cannot write %s\n", path);
    return false;
}

// The popup of 64 swatches with the first highlighted.
int drawPalette(const char* path) {
    TQ::Control::Style style{12, 16, 2, 1};
    TQ::DUVorudPalette palette(&style);
    palette.setCurrentIndex(0);
    const int s = palette.swatchSide();
    TQ::D2DDrawContext context(2 * style.border + 16 * s, 2 * style.border + 4 * s, 0, 5);
    palette.drawSwatches(&context, {0, 0});
    return save(&context, path) ? 0 : 1;
}

// A dialog page at 96 dpi in the dark theme, its title bar sized by a pattern grid of 16-pixel
// cells with a gap of 2.
int drawDialog(const char* path) {
    TQ::setScreenDpi(96);
    TQ::setColourScheme(false);
    TQ::PatternEditorSeam grid;
    TQ::DUVorudEditor editor;
    editor.patternEditor = &grid;
    TQ::VSTMainFrame frame;
    frame.editor = &editor;
    TQ::Dialog dialog(&editor, {0, 0, 320, 160}, "Channel");
    TQ::Button button({140, 36, 220, 58}, "Apply", 0xA0C0E0FF, 0x406080FF, nullptr);
    TQ::Slider slider;
    TQ::Rect sliderRect{140, 68, 300, 90};
    slider.setBounds(sliderRect);
    slider.minimum = 0;
    slider.maximum = 64;
    slider.defaultValue = 0;
    slider.setValue(40);
    slider.digits = 2;
    slider.setColour(0x336699FF);
    TQ::DropList list(&frame, {140, 100, 300, 122}, &dialog);
    for (const char* entry : {"Sine", "Square", "Saw"}) list.appendNode(entry);
    list.setValue(1);
    button.setCaption("Action", 1, 0xFFFFFFFF, 0);
    slider.setCaption("Volume", 1, 0xFFFFFFFF, 0);
    list.setCaption("Wave", 1, 0xFFFFFFFF, 0);
    for (TQ::Control* child : {static_cast<TQ::Control*>(&button), static_cast<TQ::Control*>(&slider),
                               static_cast<TQ::Control*>(&list)}) {
        child->setAccentColour(0x202020FF);
        dialog.getChildren().add(child);
    }
    TQ::D2DDrawContext context(320, 160, 0, 5);
    dialog.draw(&context);
    return save(&context, path) ? 0 : 1;
}
}  // namespace

const char* const kDrawUsage =
    "       qvtool draw-test d2d|vst W H OUT.png\n       qvtool draw-test palette|dialog OUT.png\n       qvtool fonts config\n       qvtool fonts match PATTERN\n"
    "       qvtool fonts measure d2d|vst FACE SIZE STYLE TEXT\n";

int drawTest(int argc, char** argv) {
    // argv: draw-test KIND W H OUT, or draw-test palette|dialog OUT
    if (argc == 3 && std::strcmp(argv[1], "palette") == 0) return drawPalette(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "dialog") == 0) return drawDialog(argv[2]);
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
