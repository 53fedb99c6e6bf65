// The automation lane of a channel strip: the envelope of the channel's track in the shown
// pattern (a value 0..255 at some rows), drawn down the rows of the grid, with a value slider on
// the cursor row that shows and takes the value there.
//
// Playback reads the envelopes on the audio thread: every change of a point is made under the
// song's lock (1000 ms; a busy lock changes nothing and logs an error). Drawing never creates a
// track: a missing one is an empty envelope.
#pragma once

#include "engine/cells/Track.h"
#include "ui/panels/Channels.h"

#include <vector>

namespace TQ {

class Pattern;

class ChannelUI::Automation : public Control {
public:
    /// The value slider on the cursor row: 0..255, 3 digits, starting at 64.
    class Entry : public Slider {
    public:
        Entry();
    };

    explicit Automation(ChannelUI& owner);
    ~Automation() override;

    /// Inserts the point, or gives an existing point of the same row its value (its curve stays);
    /// the envelope stays sorted by row.
    static void setPoint(std::vector<TrackEnvelopePoint>& envelope, const TrackEnvelopePoint& point);
    /// Removes the point of a row; false when there is none.
    static bool removePoint(std::vector<TrackEnvelopePoint>& envelope, int time);

    using Control::draw;
    void draw(IDrawContext* ctx) override;
    void draw(IDrawContext*, const Value&, bool) override {}
    /// Escape and "a" hide the lane; digits, Left, Right, Home and End set the entry; Enter writes
    /// the entry's value at the cursor row; Delete removes that row's point; Up and Down move the
    /// cursor row.
    Value onKey(const KeyCode& key) override;
    Value onMouse(Point p, int flags) override;
    bool isActive() override { return visible && (entry.isActive() || dragging); }

    /// The song's pattern the grid shows, or null.
    Pattern* currentPattern();
    /// Writes the point at the row (under the song's lock); false when the lock was busy.
    bool writePoint(int row, int value);
    bool deletePoint(int row);
    void moveCursorToRow(int row);
    /// Lays the lane and its entry over the strip (less its side band).
    void layout();
    /// The panel's y of a row's top edge in the lane.
    int rowTop(int row);

    ChannelUI& strip;
    Entry entry;
    bool dragging = false;
};

}  // namespace TQ
