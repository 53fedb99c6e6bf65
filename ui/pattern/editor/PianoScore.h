// The piano score pane of the pattern editor: a region of channels and rows, set by cell code,
// shown as piano notation in a white box laid over the grid's cells of that region, with the row
// playback plays (or the cursor's) highlighted.
//
// User-interface thread; drawn by the panel under the song's lock. The notation view renders on
// a thread of its own while the pattern plays (Score::View).
#pragma once

#include "engine/model/ScoreSelection.h"
#include "engine/model/Selection.h"
#include "ui/score/View.h"

#include <cstdint>

namespace TQ {

class DUVorudEditInfo;
class Engine;
class Module;

class PianoScore {
public:
    /// The pane over a piano format whose text is written under the song's lock (null: none).
    explicit PianoScore(Module* song);

    /// The channels and rows the pane shows (bytes, as cell code sets them).
    struct Region {
        std::uint8_t startChannel = 0, startRow = 0, endChannel = 0, endRow = 0;
    };
    /// The box over the grid's area `area` (its left and top are the first cell's) the region
    /// takes in the edit state's layout.
    static Rect box(const DUVorudEditInfo& edit, const Region& region, const Rect& area, bool light);
    /// The row the pane highlights and whether it plays: while the engine plays, the row of the
    /// first playing slot on the pattern whose row lies in the region, else of slot 0; stopped,
    /// the cursor's row.
    static int sourceRow(const DUVorudEditInfo& edit, const Engine* engine, int pattern, const Region& region,
                         bool& isPlaying);
    /// Nothing while the header is inactive; else the box filled white and the notation drawn
    /// into it.
    void draw(IDrawContext* ctx, const DUVorudEditInfo& edit, const Rect& area, const Engine* engine, bool light);

    /// The header: active, the corners and the pattern (the flag set while shown).
    Selection header;
    /// What the format shows of the channels and instruments: everything.
    Score::Selection shown;
    Region region;
    Score::View view;
    /// The box of the last draw (empty before one).
    Rect lastBox{0, 0, 0, 0};
};

}  // namespace TQ
