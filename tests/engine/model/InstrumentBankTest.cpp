// The song's instrument bank as the song model uses it.
#include "engine/instruments/Instruments.h"

#include <gtest/gtest.h>

namespace TQ {
namespace {

// Records are indexed from 0 but the keymap holds sample numbers counted from 1, so the record at
// index 4 plays sample 5 on all its keys, each at its own pitch.
TEST(InstrumentBank, ResetMapsEveryKeyToTheInstrumentsOwnSample) {
    DUVorudInstruments bank(99, 2000);
    const Instrument& i = bank.at(4);
    EXPECT_EQ(i.index, 4);
    EXPECT_EQ(i.category, "User Instruments");
    EXPECT_EQ(i.keymap.rowCount(), 120);
    for (int k = 0; k < Instrument::kKeys; ++k) {
        const DUVorudRow* cell = i.keymap.findCell(k);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->pitch, k);
        EXPECT_EQ(cell->instrument, 5);
        EXPECT_EQ(i.layers[k][0], 0u);
    }
    // sample() takes numbers from 1 up to the sample count and returns the record whose index is
    // one lower; 0 and 2001 lie outside and give null.
    EXPECT_EQ(bank.sample(1)->index, 0);
    EXPECT_EQ(bank.sample(2000)->index, 1999);
    EXPECT_EQ(bank.sample(2001), nullptr);
    EXPECT_EQ(bank.sample(0), nullptr);
    EXPECT_TRUE(bank.sample(7)->isDefault());
}

// The references to the record and the sample are read again after clear(), so it has to reset
// them in place. Both keep their index, and the keymap returns to that index plus one: 2 gives 3.
TEST(InstrumentBank, ClearResetsRecordsAndSamples) {
    DUVorudInstruments bank(3, 4);
    Instrument& i = *bank.instrumentAt(2);
    i.name = "Piano";
    i.label[0] = 'P';
    i.layers[3][1] = 0x50000;
    i.keymap.row(10)->instrument = 77;
    i.envelopes[Instrument::kVolume].count = 3;
    i.MIDIProgram = 4;
    DUVorudSample& s = *bank.sample(3);
    s.name = "Kick";
    s.loop.type = 1;
    s.vibrato.rate = 3;
    s.audio.frames = 100;
    EXPECT_FALSE(s.isDefault());

    bank.clear();
    EXPECT_TRUE(i.name.empty());
    EXPECT_EQ(i.label[0], 0);
    EXPECT_EQ(i.layers[3][1], 0u);
    EXPECT_EQ(i.keymap.cellAt(10).instrument, 3);
    EXPECT_EQ(i.envelopes[Instrument::kVolume].count, 0);
    EXPECT_EQ(i.MIDIProgram, -1);
    EXPECT_EQ(i.index, 2);
    EXPECT_TRUE(s.isDefault());
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.audio.pitch, 60);
}

// Indexes run on from one bank to the next: the song takes 0 to 98 and the library's 163 records
// take 99 to 261, so the library's record 0 is found at 99.
TEST(InstrumentBank, LookupsWalkTheChain) {
    DUVorudInstruments song(99, 10);
    DUVorudInstruments library(163, 10);
    song.next = &library;
    library.instrumentAt(0)->label[0] = 'P';
    library.instrumentAt(0)->label[1] = 'n';
    library.instrumentAt(5)->label[0] = 'A';
    library.instrumentAt(5)->label[1] = 'b';
    song.instrumentAt(98)->label[0] = 'A';
    song.instrumentAt(98)->label[1] = 'b';

    EXPECT_EQ(song.findByLabel("Pn"), 99) << "a label only the library has";
    EXPECT_EQ(&song.at(99), &library.at(0));
    EXPECT_EQ(song.findByLabel("Ab"), 98) << "the song's instruments come first";
    EXPECT_EQ(song.findByLabel("Zz"), -1);
    EXPECT_EQ(&song.at(98), song.instrumentAt(98));
    EXPECT_EQ(&song.at(261), library.instrumentAt(162));

    // at() returns a reference and so needs a record even for a bad index, while instrumentAt()
    // answers the same indexes with null.
    const Instrument& past = song.at(262);
    EXPECT_EQ(&past, &song.at(-1)) << "outside the chain: one shared untouched record";
    EXPECT_EQ(past.label[0], 0);
    EXPECT_EQ(song.instrumentAt(262), nullptr);
    EXPECT_EQ(song.instrumentAt(-1), nullptr);
}

// The sample number is the upper 16 bits of the word: 0x12C4000 gives 0x12C, which is 300,
// whatever the lower half holds. Numbers above 2000 give 0, as 0x7D1 (2001) shows.
TEST(InstrumentBank, LayerWordsNameSamplesInRangeOnly) {
    struct Case {
        KeyLayer word;
        int sample;
    } cases[] = {{0, 0}, {0xFFFF, 0}, {0x10000, 1}, {0x12C4000, 300}, {0x7D0FFFF, 2000}, {0x7D10000, 0},
                 {0xFFFFFFFF, 0}};
    for (const Case& c : cases) EXPECT_EQ(Instrument::layerSample(c.word), c.sample) << std::hex << c.word;
}

}  // namespace
}  // namespace TQ
