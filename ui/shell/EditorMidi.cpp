// MIDI input for the editor: a pad controller's colour request answered with the channels'
// colours, and notes played on a MIDI keyboard entered into the pattern at the cursor.
#include "engine/core/Global.h"
#include "engine/core/MidiDevices.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/support/MessageSink.h"
#include "ui/shell/PluginEditor.h"

#include <cstdlib>

namespace TQ {

namespace {

struct Rgb {
    int r, g, b;
};

// The controller's own colours, four rows of 16.
constexpr Rgb kPalette[64] = {
    {64, 64, 64},    {96, 96, 0},     {127, 127, 0},   {127, 64, 0},    {127, 0, 0},     {127, 0, 64},
    {127, 0, 127},   {96, 0, 127},    {0, 32, 127},    {0, 64, 127},    {0, 96, 127},    {0, 127, 127},
    {64, 127, 0},    {0, 127, 0},     {0, 96, 0},      {0, 64, 64},     {127, 127, 127}, {135, 135, 63},
    {159, 159, 63},  {159, 111, 63},  {159, 63, 63},   {159, 63, 111},  {159, 63, 159},  {135, 63, 159},
    {63, 87, 159},   {63, 111, 159},  {63, 135, 159},  {63, 159, 159},  {111, 159, 63},  {63, 159, 63},
    {63, 135, 63},   {63, 111, 111},  {190, 190, 190}, {175, 175, 127}, {191, 191, 127}, {191, 159, 127},
    {191, 127, 127}, {191, 127, 159}, {191, 127, 191}, {175, 127, 191}, {127, 143, 191}, {127, 159, 191},
    {127, 175, 191}, {127, 191, 191}, {159, 191, 127}, {127, 191, 127}, {127, 175, 127}, {127, 159, 159},
    {253, 253, 253}, {215, 215, 191}, {223, 223, 191}, {223, 207, 191}, {223, 191, 191}, {223, 191, 207},
    {223, 191, 223}, {215, 191, 223}, {191, 199, 223}, {191, 207, 223}, {191, 215, 223}, {191, 223, 223},
    {207, 223, 191}, {191, 223, 191}, {191, 215, 191}, {191, 207, 207},
};
constexpr int kLevels[4] = {0x00, 0x54, 0xA8, 0xFF};

int nearestLevel(int v) {
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (std::abs(v - kLevels[i]) < std::abs(v - kLevels[best])) best = i;
    return best;
}

constexpr int kEventsPerTake = 64;

}  // namespace

int PluginEditor::controllerColourCode(std::uint32_t colour) {
    const Rgb c{static_cast<int>(colour >> 24), static_cast<int>((colour >> 16) & 0xFF),
                static_cast<int>((colour >> 8) & 0xFF)};
    for (int i = 0; i < 64; ++i)
        if (kPalette[i].r == c.r && kPalette[i].g == c.g && kPalette[i].b == c.b) return 64 + i;
    return nearestLevel(c.r) * 16 + nearestLevel(c.g) * 4 + nearestLevel(c.b);
}

void PluginEditor::processMidiInput() {
    Engine& e = engine();
    MidiDevices* devices = e.midiDevices();
    if (!devices || !e.services()) return;
    DUVorudEditInfo* edit = patternEditor ? patternEditor->editInfo() : nullptr;
    auto* grid = dynamic_cast<Control*>(patternEditor);
    const bool entering = preferences().midiinmode != 0 && edit && grid && focusedView == grid && !grid->isActive();
    // The events are moved out under the list's own lock, so the input threads never meet a
    // list that is being read.
    Vst::VstMidiEvent events[kEventsPerTake];
    // In MIDI-in mode the engine lists each colour request twice in a row (once for the reply,
    // once as input): the second copy is not another request.
    const bool listedTwice = preferences().midiinmode != 0;
    bool copyDue = false;
    for (int n; (n = devices->incoming.take(events, kEventsPerTake)) > 0;) {
        for (int i = 0; i < n; ++i) {
            const bool request = static_cast<std::uint8_t>(events[i].midiData[0]) == 0xF6;
            if (!request || copyDue) {
                copyDue = false;
                continue;
            }
            copyDue = listedTwice;
            std::uint8_t reply[66];
            reply[0] = 0xF0;
            for (int c = 0; c < 64; ++c) {
                const int chain = e.services()->channels[c].chain;
                const int from = chain >= 1 && chain <= 64 ? chain - 1 : c;
                reply[1 + c] = static_cast<std::uint8_t>(controllerColourCode(e.services()->channels[from].colour));
            }
            reply[65] = 0xF7;
            // With every slot taken the reply would name another message: none is sent.
            if (!devices->sendSysex(0, reply, sizeof reply, 0))
                postMessage("WARNING: the controller's colour reply was not sent (no room for it).", kLogMessage, 1.0f);
        }
        Module& song = *e.module;
        // Cells and the channels' held keys are written under the song's lock, as every edit
        // is; without it within the wait the notes are not handled.
        MutexLock lock(song, 1000);
        if (!lock.taken()) continue;
        // Notes are entered only into the focused pattern; their ends are always taken, so that
        // no auditioned note hangs and no channel stays held.
        Pattern* pattern = entering ? song.pattern(patternEditor->editedPattern()) : nullptr;
        // The channel a key was entered on lets go of it (a key never entered lowers nothing).
        auto letGo = [&](int key) {
            const int channel = noteChannels[static_cast<std::size_t>(key)];
            noteChannels[static_cast<std::size_t>(key)] = -1;
            if (channel < 0) return false;
            e.releaseLiveKey(channel);
            return true;
        };
        for (int i = 0; i < n; ++i) {
            const auto status = static_cast<std::uint8_t>(events[i].midiData[0]);
            const int key = events[i].midiData[1] & 127;
            const int velocity = events[i].midiData[2] & 127;
            if ((status & 0xF0) == 0x90 && velocity != 0) {
                if (!pattern) continue;
                const int c = std::clamp<int>(edit->cursor.track, 0, 63);
                static DUVorudRow scratch;  // Caps Lock: notes sound, the pattern stays
                DUVorudRow* cell = isCapsLockOn() ? &scratch : nullptr;
                if (!cell) {
                    Track* track = pattern->track(c);
                    cell = track && edit->cursor.row >= 0 ? track->row(edit->cursor.row) : nullptr;
                }
                if (!cell) continue;
                // The same key again without its end in between: the earlier hold ends first.
                letGo(key);
                e.pressLiveKey(c, key);
                // The columns marked for entry say which of the template's values go with the
                // note; the template keeps what was entered last.
                DUVorudRow& last = edit->entryTemplate;
                const std::uint8_t* marks = edit->columnMarks;
                cell->pitch = static_cast<std::uint16_t>(key);
                last.pitch = static_cast<std::uint16_t>(key);
                noteChannels[static_cast<std::size_t>(key)] = static_cast<std::int8_t>(c);
                if (marks[ColumnKind::kInstrument]) {
                    const int byChannel = e.services()->channels[c].instrument;
                    const int instrument = byChannel != 0 ? byChannel : currentInstrument;
                    cell->instrument = static_cast<std::int16_t>(instrument);
                    cell->code[0] = cell->code[1] = 0;
                    last.instrument = static_cast<std::int16_t>(instrument);
                    last.code[0] = last.code[1] = 0;
                }
                if (marks[ColumnKind::kVolume]) {
                    const int volume = (velocity + 1) / 2;
                    cell->volume = static_cast<std::int16_t>(volume);
                    last.volume = static_cast<std::int16_t>(volume);
                    e.setLiveKeyVolume(c, volume);
                    cell->panning = last.panning;
                    cell->depth = last.depth;
                }
                if (marks[ColumnKind::kEffect]) cell->effect = last.effect;
                const TransportMode mode = e.transport().mode();
                if (cell == &scratch) {
                    cell->volume = static_cast<std::int16_t>((velocity + 1) / 2);
                    cell->effect.command = 'S';
                    cell->effect.setValue(0x74);
                } else if (preferences().followpattern &&
                           (mode == TransportMode::song || mode == TransportMode::pattern) && e.slots()) {
                    if (marks[ColumnKind::kEffect]) {
                        // Where in the row the note came: a note delay of that many ticks.
                        int tick = (*e.slots())[0].tick;
                        for (int s = 0; s < SlotTable::kSlots; ++s)
                            if ((*e.slots())[s].state == SlotState::playing) {
                                tick = (*e.slots())[s].tick;
                                break;
                            }
                        if (tick >= 1 && tick <= 15) {
                            cell->effect.command = 'S';
                            cell->effect.setValue(0xD0 + tick);
                        }
                    } else if (preferences().midiinmode == 1) {
                        // MIDI recording: the grid goes where the song plays, so the next note
                        // lands there.
                        patternEditor->followPlayback();
                        if (Pattern* shown = song.pattern(patternEditor->editedPattern())) pattern = shown;
                    }
                }
                e.auditionCell(*cell, c);
                patternEditor->markDirty(true, -1);
            } else if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90) {
                // Out of entry only the notes entered here are released.
                if (letGo(key) || entering) e.releaseInstrumentKey(currentInstrument, key, true);
            }
        }
    }
}

}  // namespace TQ
