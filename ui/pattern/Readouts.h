// The pattern editor's position readouts: the toolbar's row, instrument and octave texts, the
// row-number gutter (drawn from two cached images of the 256 row numbers), the playback
// highlights in it, the play-position lines across the grid and the status bar along the bottom.
//
// User-interface thread. Slot positions, states and the audio load are written by the audio
// thread and read here without a lock: a torn value misplaces one frame's line or highlight.
#pragma once

#include "engine/draw/IDrawContext.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <cstdint>
#include <memory>
#include <string>

namespace TQ {

class DUVorudPatternUI;
class Engine;
class Module;
class PlaybackSlot;

namespace Readouts {

/// "Row %03d" of a row (slot 0's, playing or not).
std::string rowText(int row);
/// "Octave %d".
std::string octaveText(int octave);
/// "%s: %s" of an instrument's two-character label and its name, cut to 63 characters.
std::string instrumentText(const char (&label)[3], const std::string& name);
/// What the toolbar shows for instrument n (1-based; 0 "00: (no instrument)") of the song, read
/// through the song's chained banks.
std::string instrumentText(const Module& song, int number);
/// The status text up to its first line break: a copy, the editor's shared text is left whole.
std::string firstLine(const std::string& status);
/// "%.1f%%" of a load fraction, at most 7 characters; a value that is not finite reads 0.
std::string loadText(double fraction);
/// The UI colour entry a row number is drawn in, by its row kind: the light theme's table, 10 in
/// the dark theme.
int rowNumberColourEntry(std::uint32_t rowKind, bool lightTheme);
/// Whether the UI colour table is the light theme's (its text colour is black).
bool lightTheme();

/// The two row-number images of a layout (plain and highlighted), made on first use and anew when
/// their size must change.
class RowNumbers {
public:
    /// Both images for the vertical layout: 3 (C + P) wide, 256 R high.
    void prepareVertical(int charWidth, int gap, int rowHeight, const std::uint32_t* rowKinds, bool concert);
    /// Both images for the horizontal layout: 256 w wide, G + R high.
    void prepareHorizontal(int cellWidth, int margin, int rowHeight);
    D2DDrawContext* plain() { return plain_.get(); }
    D2DDrawContext* highlighted() { return highlighted_.get(); }

private:
    bool ensure(int width, int height, int layout);
    std::unique_ptr<D2DDrawContext> plain_, highlighted_;
    int layout_ = -1;
};

/// What the status bar shows.
struct StatusBar {
    int width = 0, height = 0;  // the main frame window's size
    int barHeight = 0;          // 2 x border + font size of the default control style
    int caption = 0, border = 0, fontSize = 0;
    bool infoBarOpen = false;  // open by more than about 71 %
    int viewMode = 0;          // 0 pattern, 1 waveforms, 2 piano roll
    std::string status;        // the shared status text, whole
    bool showLoad = true;      // not while the transport is idle
    double load = 0.0;         // the audio load fraction
};
/// Draws the bar; the status text is cut at its first line break in a copy.
void drawStatusBar(IDrawContext* ctx, const StatusBar& bar);

}  // namespace Readouts
}  // namespace TQ
