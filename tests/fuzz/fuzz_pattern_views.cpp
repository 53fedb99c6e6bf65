// Feeds arbitrary Module.xml bytes to the pattern views that summarise a song: each pattern's
// overview (highlight steps and anacrusis as stored, unchecked), the thumbnail's marks, picture
// and clicks, the meter strip over the song's channel records, and the waveform and piano-roll
// pictures over the grid of either layout (background tiles from the steps and anacrusis as
// stored, note bars from the cells). None may read outside a
// pattern or divide by a size of 0, whatever the document holds.
#include "engine/core/Engine.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/Pattern.h"
#include "tests/support/XmlText.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/Meters.h"
#include "ui/pattern/PatternImage.h"
#include "ui/pattern/PatternUI.h"
#include "ui/pattern/Thumb.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <cstdint>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto song = std::make_unique<TQ::Module>();
    TQ::FileBuffer in;
    if (!TQ::test::fillBuffer(in, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    if (TQ::ModuleDocument::readDocument(*song, nullptr, in) < 0) return 0;
    TQ::Engine engine(song.get());
    static TQ::D2DDrawContext picture(200, 120, 0x000000FF);
    TQ::PatternThumb thumb(&engine);
    thumb.setRect({0, 0, 200, 120});
    TQ::DUVorudEditInfo edit(nullptr);
    edit.engine = &engine;
    TQ::PatternMeters meters(&edit, &engine);
    auto overview = std::make_unique<TQ::DUVorudPatternUI::Overview>();
    // Without an engine the pictures draw the veil, background and note bars; their rings are
    // made once for every input.
    static TQ::PatternImage image(nullptr);
    static TQ::D2DDrawContext gridPicture(640, 360, 0x000000FF);
    TQ::DUVorudEditInfo gridEdit(nullptr);
    TQ::DUVorudPatternUI_Y down(gridEdit);
    TQ::DUVorudPatternUI_X across(gridEdit);
    for (int p = 0; p < 8; ++p) {
        const TQ::Pattern* pattern = song->pattern(p);
        if (!pattern) break;
        TQ::DUVorudPatternUI::updateOverview(*overview, pattern, song->channels.data(), true);
        thumb.pattern = pattern;
        thumb.update();
        thumb.draw(&picture, TQ::Control::Value::integer(0), false);
        for (const TQ::Point at : {TQ::Point{0, 0}, TQ::Point{199, 119}, TQ::Point{-5, 500}}) thumb.onMouse(at, 0x101);
        for (const std::uint8_t layout : {std::uint8_t{0}, std::uint8_t{1}}) {
            edit.horizontal = layout;
            meters.pattern = pattern;
            meters.drawIn(&picture, {0, 0, 200, 30});
            gridEdit.horizontal = layout;
            TQ::DUVorudPatternUI& grid = layout ? static_cast<TQ::DUVorudPatternUI&>(across) : down;
            grid.attach(const_cast<TQ::Pattern*>(pattern), song.get(), nullptr, {0, 0, 640, 360});
            grid.updateColumns();
            grid.relayout({0, 0, 640, 360}, false);
            grid.updateOverview(true);
            for (const int mode : {1, 2}) {
                image.setMode(mode);
                image.resetImages();
                const TQ::Point inset = grid.paintInsets();
                image.draw(&gridPicture, grid, {inset.x, inset.y, 640, 360});
            }
        }
    }
    picture.endDraw();
    return 0;
}
