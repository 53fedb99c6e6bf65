// The three layouts over small patterns: the worked examples, the edge cases of the chord writer,
// the single-line writer, the voltas and the piano staff choice.
#include "ScoreTestSupport.h"

#include "ui/score/Layouts.h"

#include <functional>
#include <string>

namespace {

using TQ::Score::Full;
using TQ::Score::Interactive;
using TQ::Score::Piano;

const std::string kFullPage =
    "[\\staff<1> \\instr \\pageFormat<w=400mm,h=300mm,lm=5mm,tm=10mm,rm=15mm,bm=10mm> \\systemFormat<dx=1cm>]";
const std::string kInteractivePage =
    "[\\staff<1> \\instr \\pageFormat<w=400mm, h=300mm,lm=5mm,tm=10mm,rm=15mm,bm=10mm> \\systemFormat<dx=1cm> ]";
const std::string kPianoPage =
    "[ \\staff<1> \\pageFormat<w=400mm,h=300mm,lm=0mm,tm=5mm,rm=10mm,bm=5mm> \\systemFormat<dx=0.5cm>]";
const std::string kMeter = "\\meter<\"4/4\"> ";
const std::string kRed = "\\noteFormat<color=\"0xff0000\"> \\restFormat<color=\"0xff0000\"> ";
const std::string kGrey = "\\noteFormat<color=\"0x808080\"> \\restFormat<color=\"0x808080\"> ";
const std::string kChannel1 = "[\\staff<1> \\instr<\"01\",dx=-1cm,dy=-0.5cm> \\clef<\"treble\"> " + kMeter;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A full score of one treble staff holding `notes`.
std::string oneStaff(const std::string& notes) {
    return "{" + kFullPage + ",\n[\\staff<1> \\clef<\"treble\"> " + kMeter + notes + "]}";
}

TEST_F(ScoreTest, WorkedExamplesOfTheThreeLayouts) {
    ScoreSongs::fullExample(pattern);
    Full full;
    EXPECT_EQ(oneStaff("c1*1/4 e1*1/4 g1*1/4 _*1/4 "), write(full, select(0, 0, 0, 15)));

    pattern.deleteTracks();
    ScoreSongs::interactiveExample(pattern);
    Interactive interactive;
    interactive.setSource(4, false);
    EXPECT_EQ("{" + kInteractivePage + ",\n" + kChannel1 +
                  "\\tieBegin c1*1/4  \\noteFormat<color=\"red\"> \\restFormat<color=\"red\"> c1*1/4  \\tieEnd "
                  "\\noteFormat<color=\"0x000000\"> \\restFormat<color=\"0x000000\"> _*1/2  ]}",
              write(interactive, select(0, 0, 0, 15)));
    interactive.setSource(4, true);  // playing: grey after the highlight
    EXPECT_EQ(2u, count(write(interactive, select(0, 0, 0, 15)), "<color=\"0xc0c0c0\"> "));

    pattern.deleteTracks();
    ScoreSongs::pianoExample(pattern);
    Piano piano;
    EXPECT_EQ("{ " + kPianoPage + ",\n[\\staff<1> \\clef<\"treble\"> " + kMeter + "c2*1/4 e2*3/4 ],\n[\\staff<2> \\clef<\"bass\"> " +
                  kMeter + "c0*1/2 g0*1/2 ]}",
              write(piano, select(0, 1, 0, 15)));
}

TEST_F(ScoreTest, FullScoreWithoutNotesIsOneEmptyStaff) {
    Full full;
    EXPECT_EQ("{[\\staff<1> \\instr \\clef<\"treble\"> \\meter<\"4/4\">  _ * 1/1]}", write(full, select(0, 3, 0, 15)));
    EXPECT_EQ("{[\\staff<1> \\instr \\clef<\"treble\"> \\meter<\"4/4\">  _ * 1/1\\endBar ]}",
              write(full, select(0, 3, 48, 63)));
    // A selection past the pattern's edges is bounded to it first.
    EXPECT_EQ("{[\\staff<1> \\instr \\clef<\"treble\"> \\meter<\"4/4\">  _ * 1/1\\endBar ]}",
              write(full, select(-5, 90, 48, 500)));
}

TEST_F(ScoreTest, FullScoreHasAStaffPerInstrument) {
    put(0, 0, 60, 1);
    put(1, 0, 64, 2);
    Full full;
    EXPECT_EQ("{" + kFullPage + ",\n[\\staff<1> \\clef<\"treble\"> " + kMeter + "c2*1/1 ],\n[\\staff<2> \\clef<\"treble\"> " +
                  kMeter + "e2*1/1 ]}",
              write(full, select(0, 1, 0, 15)));
    everything.instruments[0] = 0;  // the filter hides instrument 1
    EXPECT_EQ(oneStaff("e2*1/1 "), write(full, select(0, 1, 0, 15)));
}

TEST_F(ScoreTest, ChordWriterJoinsChannelsRowByRow) {
    Full full;
    put(0, 0, 48);
    put(1, 0, 48);
    EXPECT_EQ(oneStaff("c1*1/1 "), write(full, select(0, 1, 0, 15)));  // the same note once

    put(1, 0, 52);
    put(0, 4, 55);
    EXPECT_EQ(oneStaff("{ c1*1/4 , e1*1/4 } g1*3/4 "), write(full, select(0, 1, 0, 15)));

    pattern.deleteTracks();
    put(0, 4, 48);
    EXPECT_EQ(oneStaff("_*1/4 c1*3/4 "), write(full, select(0, 1, 0, 15)));  // a rest up to the first note
}

TEST_F(ScoreTest, HighlightColoursTheEventOnItsRow) {
    Full full;
    put(0, 0, 48);
    put(0, 8, 52);
    full.setSource(8, false);
    EXPECT_EQ(oneStaff("c1*1/2 " + kRed + "e1*1/2 " + kGrey), write(full, select(0, 0, 0, 15)));
    full.setSource(4, false);  // no event there: nothing is red
    EXPECT_EQ(oneStaff("c1*1/2 " + kRed + kGrey + "e1*1/2 "), write(full, select(0, 0, 0, 15)));
}

TEST_F(ScoreTest, MarkersInAnyVoiceAreRests) {
    put(0, 0, TQ::Pitch::kDitto);
    put(1, 0, 48);
    put(0, 4, 48);
    put(1, 4, TQ::Pitch::kCut);
    put(0, 8, TQ::Pitch::kOff);
    Full full;
    EXPECT_EQ(oneStaff("{ _*1/4 , c1*1/4 } { c1*1/4 , _*1/4 } _*1/2 "), write(full, select(0, 1, 0, 15)));
}

TEST_F(ScoreTest, InstrumentsOutsideTheTableCountAsNone) {
    channels[0].instrument = 300;
    put(0, 0, 60, 0);
    put(1, 0, 64, -5);
    Full full;
    EXPECT_EQ("{[\\staff<1> \\instr \\clef<\"treble\"> \\meter<\"4/4\">  _ * 1/1]}", write(full, select(0, 1, 0, 15)));
    Piano piano;  // notes without an instrument: rests
    EXPECT_EQ("{ " + kPianoPage + ",\n[\\staff<1> \\clef<\"treble\"> " + kMeter + "{ _*1/1 , _*1/1 } ]}",
              write(piano, select(0, 1, 0, 15)));
}

// A row's voices last up to the next row that holds a voice, also a voice without a pitch (a note
// of no instrument, or one transposed out of range): every staff lasts as long as its selection.
TEST_F(ScoreTest, VoicesWithoutAPitchEndTheRowBeforeThem) {
    struct Case {
        const char* name;
        std::function<void()> build;
        bool full;  // the full score, else the piano score
        std::string staff;
    };
    const Case cases[] = {
        {"notes of no instrument", [this] { ScoreSongs::noInstrument(pattern); }, false, "_*1/4 _*1/4 _*1/4 c2*1/4 "},
        {"beside a note of an instrument",
         [this] {
             put(0, 0, 60, 1);
             put(1, 0, 64, 0);
             put(1, 8, 64, 0);
         },
         true, "{ c2*1/2 , _*1/2 } _*1/2 "},
        {"transposed below the keyboard",
         [this] {
             put(0, 0, 40, 2);
             put(0, 4, 41, 2);
             put(0, 12, 60, 1);
         },
         false, "_*1/4 _*1/2 c2*1/4 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pattern.deleteTracks();
        c.build();
        Full full;
        Piano piano;
        piano.instruments.transpositions[1] = -48;  // instrument 2
        const std::string text = write(c.full ? static_cast<TQ::Score::Format&>(full) : piano, select(0, 1, 0, 15));
        EXPECT_NE(std::string::npos, text.find(kMeter + c.staff + "]")) << text;
    }
}

TEST_F(ScoreTest, InteractiveScoreShowsAtMostFourChannels) {
    for (int t = 0; t < 5; ++t) put(t, 0, 48 + t);
    Interactive interactive;
    const std::string text = write(interactive, select(0, 4, 0, 15));
    EXPECT_EQ(4u, count(text, "\\instr<\"0"));
    EXPECT_NE(std::string::npos, text.find("[\\staff<4> \\instr<\"04\""));
    EXPECT_EQ(std::string::npos, text.find("\"05\""));

    channels[1].active = 2;  // a muted channel has no line
    const std::string muted = write(interactive, select(0, 4, 0, 15));
    EXPECT_EQ(std::string::npos, muted.find("\"02\""));
    EXPECT_NE(std::string::npos, muted.find("\"05\""));
}

TEST_F(ScoreTest, InteractiveScoreEndsAtTheFirstBreakFromTheHighlight) {
    put(0, 0, 48);
    put(0, 2, -1, 0, 'C');
    put(0, 8, -1, 0, 'C');
    Interactive interactive;
    EXPECT_EQ("{" + kInteractivePage + ",\n" + kChannel1 + "c1*3/16  ]}", write(interactive, select(0, 0, 0, 15)));
    interactive.setSource(4, false);  // the break before the highlight does not cut
    EXPECT_EQ("{" + kInteractivePage + ",\n" + kChannel1 + "\\noteFormat<color=\"red\"> \\restFormat<color=\"red\"> c1*9/16  ]}",
              write(interactive, select(0, 0, 0, 15)));
}

TEST_F(ScoreTest, InteractiveLineTiesLongNotesAndFollowsTieEffects) {
    ScoreSongs::longNote(pattern);
    Interactive interactive;
    EXPECT_EQ("{" + kInteractivePage + ",\n" + kChannel1 + "_*7/8  \\tie(c1*1/8 c1*9/8 ) _*1/8 _*3/4  ]}",
              write(interactive, select(0, 0, 0, 47)));

    pattern.deleteTracks();
    put(0, 0, 48, 1, '(');
    put(0, 4, 50);
    put(0, 8, 52, 1, ')');
    EXPECT_EQ("{" + kInteractivePage + ",\n" + kChannel1 + "\\tieBegin c1*1/4  d1*1/4  e1*1/2  \\tieEnd ]}",
              write(interactive, select(0, 0, 0, 15)));
}

TEST_F(ScoreTest, InteractiveScoreWithoutNotes) {
    Interactive interactive;
    EXPECT_EQ("{" + kInteractivePage + ",\n[\\staff<1> \\instr \\clef<\"treble\"> \\meter<\"C\"> _*1/1 ]}",
              write(interactive, select(0, 3, 0, 15)));
    EXPECT_EQ("{" + kInteractivePage + ",\n[\\staff<1> \\instr \\clef<\"treble\"> \\meter<\"C\"> _*1/1 \\endBar ]}",
              write(interactive, select(0, 3, 48, 63)));
}

TEST_F(ScoreTest, VoltasDrawTheChannelsAnnotationsWithEscapedTexts) {
    ScoreSongs::voltas(pattern);
    Interactive interactive;
    EXPECT_EQ("{" + kInteractivePage + ",\n[\\staff<1> \\instr " + kMeter +
                  "empty*1/4  \\volta<\"Verse \\\"A\\\" \\\\ one line\",format=\"|-\">( empty*1/4  ) "
                  "\\volta<\"2.\",format=\"|-\">( empty*1/4  ) ],\n" +
                  kChannel1 + "c2*1/2  d2*1/2  ]}",
              write(interactive, select(0, 1, 0, 15)));
}

TEST_F(ScoreTest, VoltasInsideAPickupStartWithTheNotes) {
    pattern.anacrusis = 4;
    put(0, 0, 48);
    ScoreSongs::annotate(pattern, 0, 2, 3, "1.");
    Interactive interactive;
    const std::string filler = "empty*1/4 \\space empty*1/4 \\space empty*1/4 \\space ";
    const std::string text = write(interactive, select(0, 0, 0, 15));
    EXPECT_NE(std::string::npos, text.find("[\\staff<1> \\instr " + kMeter + filler + "empty*1/8  \\volta<\"1.\""))
        << text;
    EXPECT_NE(std::string::npos, text.find(kChannel1 + filler + "\\tie(c1*1/4 c1*3/4 ) ]")) << text;
}

TEST_F(ScoreTest, PianoPutsEachChannelWholeOnOneStaff) {
    put(0, 0, 40);
    put(0, 4, 41);
    put(0, 8, 60);  // mostly below 48: lower staff
    put(1, 0, 40);
    put(1, 8, 60);  // as many below as above: upper staff
    Piano piano;
    EXPECT_EQ("{ " + kPianoPage + ",\n[\\staff<1> \\clef<\"treble\"> " + kMeter + "e0*1/2 c2*1/2 ],\n[\\staff<2> \\clef<\"bass\"> " +
                  kMeter + "e0*1/4 f0*1/4 c2*1/2 ]}",
              write(piano, select(0, 1, 0, 15)));

    TQ::Score::Stream out;
    piano.filter = nullptr;  // nothing to show: a whole-length rest
    piano.writeStaves(select(0, 1, 0, 15), 400, 300, out);
    EXPECT_EQ("{ " + kPianoPage + ",\n[\\staff<1> \\clef<\"treble\"> " + kMeter + "_*1/1 ]}", out.str());
}

// What a paged text holds: the text of the page's rows written as a selection of their own, and
// the note naming them before the closing brace.
std::string paged(const std::string& alone, const std::string& rows) {
    return alone.substr(0, alone.size() - 1) + ",\n[\\staff<1> \\composer<\"" + rows + "\">]}";
}

// Every row of the dense pattern holds 64 events; the piano's two staves count 2 x 4 a bar.
TEST_F(ScoreTest, ASelectionOverTheCapIsShownAPageAtATime) {
    ScoreSongs::dense(pattern, 64);
    Piano piano;
    Piano alone;  // each page's rows as a selection of their own
    // Four bars hold 4 x 16 x 64 + 4 x 8 events: three are shown.
    EXPECT_EQ(paged(write(alone, select(0, 63, 0, 47)), "rows 0-47 of 0-63"), write(piano, select(0, 63, 0, 63)));
    EXPECT_EQ(0, piano.pageFirstRow());
    EXPECT_EQ(47, piano.pageLastRow());
    // The three bars alone fit: written whole.
    EXPECT_EQ(write(alone, select(0, 63, 0, 47)), write(piano, select(0, 63, 0, 47)));
    EXPECT_EQ(-1, piano.pageFirstRow());

    // The page that holds the highlighted row; a highlight outside the selection shows the first.
    piano.setSource(50, true);
    alone.setSource(50, true);
    EXPECT_EQ(paged(write(alone, select(0, 63, 48, 63)), "rows 48-63 of 0-63"), write(piano, select(0, 63, 0, 63)));
    piano.setSource(47, true);
    alone.setSource(47, true);
    EXPECT_EQ(paged(write(alone, select(0, 63, 0, 47)), "rows 0-47 of 0-63"), write(piano, select(0, 63, 0, 63)));
    piano.setSource(70, true);
    alone.setSource(70, true);
    EXPECT_EQ(paged(write(alone, select(0, 63, 0, 47)), "rows 0-47 of 0-63"), write(piano, select(0, 63, 0, 63)));
}

TEST_F(ScoreTest, PagesEndOnABarLineElseABeatElseAnyRow) {
    struct Case {
        int bar, beat, pickup;
        int last;  // the first page's last row
    };
    const Case cases[] = {
        {16, 4, 0, 47},   // three bars of 16 rows
        {16, 4, 8, 55},   // bar lines after the pickup: rows 8, 24, 40 and 56
        {64, 12, 0, 59},  // no bar line in reach: five beats of 12 rows
        {64, 64, 0, 62},  // no beat either: 63 rows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bar << "/" << c.beat << " pickup " << c.pickup);
        ScoreSongs::dense(pattern, 64);
        pattern.majorStep = c.bar;
        pattern.minorStep = c.beat;
        pattern.anacrusis = c.pickup;
        Piano piano;
        Piano alone;
        const std::string rows = "rows 0-" + std::to_string(c.last) + " of 0-63";
        EXPECT_EQ(paged(write(alone, select(0, 63, 0, c.last)), rows), write(piano, select(0, 63, 0, 63)));
    }
}

// Each bar of each staff counts: 64 staves of one note each over 16 bars hold more than a picture.
TEST_F(ScoreTest, FullScorePagesCountTheBarsOfEveryStaff) {
    pattern.clear(256);
    for (int t = 0; t < 64; ++t) put(t, 0, 60, t + 1);
    Full full;
    Full alone;
    // 64 notes and 64 x 4 events a bar: 15 bars.
    EXPECT_EQ(paged(write(alone, select(0, 63, 0, 239)), "rows 0-239 of 0-255"), write(full, select(0, 63, 0, 255)));
    // Half the staves: the whole selection.
    EXPECT_EQ(write(alone, select(0, 31, 0, 255)), write(full, select(0, 31, 0, 255)));
    EXPECT_EQ(-1, full.pageFirstRow());
}

TEST_F(ScoreTest, EightRowBeatsWriteHalfNoteMeters) {
    pattern.majorStep = 32;
    pattern.minorStep = 8;
    put(0, 0, 48);
    Full full;
    const std::string text = write(full, select(0, 0, 0, 31));
    EXPECT_NE(std::string::npos, text.find("\\meter<\"4/2\"> c1*2/1 ]")) << text;
}

TEST_F(ScoreTest, StepsBelowOneWithAHugePickupReturnAtOnce) {
    pattern.majorStep = 0;
    pattern.minorStep = 0;
    pattern.anacrusis = 2147483647;
    put(0, 0, 48, 1, '(');
    put(0, 5, 50);
    ScoreSongs::annotate(pattern, 0, 1, 3, "x");
    Full full;
    Interactive interactive;
    Piano piano;
    for (TQ::Score::Format* format : {static_cast<TQ::Score::Format*>(&full), static_cast<TQ::Score::Format*>(&interactive),
                                      static_cast<TQ::Score::Format*>(&piano)}) {
        const std::string text = write(*format, select(0, 0, 0, 15));
        EXPECT_LT(text.size(), 4096u);
        EXPECT_EQ('}', text.back());
    }
}

}  // namespace
