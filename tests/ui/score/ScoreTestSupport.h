// A pattern, a live channel table and a selection for the score tests.
#pragma once

#include "ScoreSongs.h"

#include "engine/cells/Channel.h"
#include "engine/model/Pattern.h"
#include "engine/model/Selection.h"
#include "ui/score/Format.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

class ScoreTest : public ::testing::Test {
protected:
    ScoreTest() {
        for (int i = 0; i < 64; ++i) channels[static_cast<std::size_t>(i)].reset(i);
    }

    /// Channels first..last (0-based) and rows first..last of the pattern, active.
    TQ::Selection select(int firstChannel, int lastChannel, int firstRow, int lastRow) const {
        TQ::Selection s = TQ::Selection::of(0, firstChannel, firstRow, lastChannel, lastRow);
        s.source = &pattern;
        s.channels = channels.data();
        return s;
    }
    /// The text of a layout with everything shown (as the pattern editor sets its filter).
    std::string write(TQ::Score::Format& format, const TQ::Selection& s, int width = 400, int height = 300) {
        format.filter = &everything;
        TQ::Score::Stream out;
        format.writeStaves(s, width, height, out);
        return out.str();
    }
    TQ::DUVorudRow& put(int track, int row, int pitch, int instrument = 1, char effect = '.') {
        return ScoreSongs::put(pattern, track, row, pitch, instrument, effect);
    }

    TQ::Pattern pattern;
    std::array<TQ::Channel, 64> channels;
    TQ::Score::Selection everything;
};
