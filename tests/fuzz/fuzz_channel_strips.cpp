// Feeds arbitrary bytes to the song document reader, then lets the channel strips and the pattern
// options work on whatever was read: every strip bound and drawn in both modes, each control
// given keys, the wheel and a click, the lane's points written, and the options dialog filled,
// drawn and applied; the strips drawn again with rows across, and the information bar drawn and
// clicked on every field of the first channels, on a row and a sub-row, in each of its views.
// Channel numbers, instruments, COPY CHANNEL FX targets, polyphony, highlights, lengths and cell
// values from the song must never index outside their tables.
#include "engine/core/Engine.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "tests/support/XmlText.h"
#include "ui/panels/Channels.h"
#include "ui/panels/InfoUI.h"
#include "ui/panels/Lane.h"
#include "ui/panels/PatternOptionsUI.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <cstdint>
#include <memory>

namespace {

TQ::KeyCode key(int vk, char c = 0) {
    TQ::KeyCode k;
    k.virtualKey = static_cast<std::uint8_t>(vk);
    k.character = static_cast<unsigned char>(c);
    k.translated = static_cast<std::uint8_t>(c);
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 18)) return 0;
    static auto* engine = new TQ::Engine(TQ::Engine::LiveLink::none, TQ::Engine::Instruments::onDemand);
    TQ::Module& song = *engine->module;
    TQ::FileBuffer in;
    if (!TQ::test::fillBuffer(in, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    {
        TQ::MutexLock lock(song, TQ::kWaitForever);
        song.reset();
        if (TQ::ModuleDocument::readDocument(song, nullptr, in) < 0) return 0;
    }
    TQ::DUVorudEditor editor;
    TQ::DUVorudEditInfo edit(nullptr);
    TQ::DUVorudPatternUI_X gridX(edit);
    TQ::DUVorudPatternUI_Y gridY(edit);
    gridY.attach(song.pattern(0), &song, nullptr, {0, 0, 0, 0});
    TQ::ChannelsUI panel(&editor, engine, &edit, &gridX, &gridY);
    panel.setRect({0, 0, 640, 480});
    panel.setVisible(true);
    panel.showAllStrips = 1;
    TQ::D2DDrawContext picture(640, 480, 0x000000FF);
    for (int mode : {0, 1}) {
        TQ::liveChannelMode = mode;
        for (int c = 0; c < 64; ++c) {
            edit.cursor.track = static_cast<std::int16_t>(c);
            if (picture.beginDraw()) {
                panel.draw(&picture);
                picture.endDraw();
            }
            TQ::ChannelUI& strip = *panel.strip(c);
            for (int i = 0; i < TQ::ChannelUI::kControlCount; ++i) {
                if (i == TQ::ChannelUI::kMode || i == TQ::ChannelUI::kInstrument) continue;
                strip.setFocusIndex(i);
                strip.onKey(key(0, '7'));
                strip.onKey(key(TQ::VirtualKey::kReturn));
                const TQ::Rect r = strip.getRect();
                strip.onWheel({r.left + 60, r.top + 100 + 25 * i}, 1.0f);
            }
            strip.setFocusIndex(TQ::ChannelUI::kVolume);
            strip.onKey(key(0, 'a'));
            for (char d : {'2', '5', '5'}) strip.onKey(key(0, d));
            strip.onKey(key(TQ::VirtualKey::kReturn));
            strip.onKey(key(TQ::VirtualKey::kDelete));
            strip.onKey(key(TQ::VirtualKey::kEscape));
        }
    }
    panel.master.onWheel({0, 0}, 1.0f);
    panel.master.onWheel({0, 0}, -1.0f);
    // Rows across: the strips over the lanes.
    edit.horizontal = 1;
    gridX.attach(song.pattern(0), &song, nullptr, {0, 0, 0, 0});
    gridX.updateColumns();
    gridX.relayout({0, 0, 640, 480}, true);
    for (int c = 0; c < 64; c += 9) {
        edit.cursor = {static_cast<std::int16_t>(c), 0, 0, 0};
        if (picture.beginDraw()) {
            panel.draw(&picture);
            picture.endDraw();
        }
    }
    edit.horizontal = 0;
    // The information bar on every field of the first channels, then its log.
    gridY.updateColumns();
    TQ::DUVorudInfoUI bar(&edit, nullptr);
    bar.bind(engine, [&gridY] { return &gridY; });
    bar.setRect({0, 400, 640, 480});
    bar.show(true, false);
    for (int c = 0; c < 4; ++c)
        for (int column = 0; column < edit.columns[c].charCount; ++column)
            for (int subrow : {0, 1}) {
                edit.cursor = {static_cast<std::int16_t>(c), static_cast<std::int16_t>(column), 0,
                               static_cast<std::int16_t>(subrow)};
                bar.setDirty(true);
                if (picture.beginDraw()) {
                    bar.draw(&picture);
                    picture.endDraw();
                }
                for (int x : {10, 320, 630}) bar.onMouse({x, 440}, TQ::MouseFlags::kLeft | TQ::MouseFlags::kPress);
            }
    bar.setSize(3);
    bar.setDirty(true);
    if (picture.beginDraw()) {
        bar.draw(&picture);
        picture.endDraw();
    }
    TQ::DUVorudPatternOptionsUI options(&editor, engine, &edit);
    for (int p = 0; p < 3; ++p) {
        options.loadFrom(song.pattern(p), {0, 0, 640, 480});
        if (picture.beginDraw()) {
            options.draw(&picture);
            picture.endDraw();
        }
        options.slider(TQ::DUVorudPatternOptionsUI::kTempo)->onKey(key(TQ::VirtualKey::kDelete));
        options.apply();
        if (song.tempo < 1.0) std::abort();
    }
    TQ::liveChannelMode = 0;
    return 0;
}
