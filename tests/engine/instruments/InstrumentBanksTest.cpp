// Instrument banks: chained lookups, free slots, archive-linked instruments, the catalogue, the
// default volume of a cell, and clears that reset every record written however it was reached.
#include "engine/instruments/Instruments.h"
#include "tests/engine/instruments/InstrumentTestSupport.h"
#include "engine/instruments/Library.h"
#include "engine/cells/Channel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace TQ {
namespace {

using test::label;

// A small catalogue standing in for the library's content.
const CatalogueRow kRows[] = {{"Pn", "Keyboard"}, {"Gt", "Guitar / Bass"}, {"Dk", "Drums / Percussion"}};
// The lambda runs at once, so the table can be filled by index and still be const. Programs left
// at null have no instrument, which is a different case from program 30, whose label exists but
// matches nothing.
const std::vector<const char*> kPrograms = [] {
    std::vector<const char*> p(128, nullptr);
    p[0] = "Pn";
    p[1] = "Pn";  // programs may share an instrument
    p[24] = "Gt";
    p[30] = "Xx";  // a label no instrument has
    return p;
}();
// Has to stay below the two tables, because objects at namespace scope in one file are initialised
// in the order they are defined.
const LibraryCatalogue kCatalogue{kRows, kPrograms};

// A song bank of 99 instruments with the library behind it. Chain indexes run through the song
// first, so library instrument n is found at 99 + n. `song.next` points at a member of the same
// object, so a Chain has to stay where it was built.
struct Chain {
    DUVorudInstruments song{99, 20};
    DUVorudLibrary library;
    Chain() {
        song.next = &library;
        label(*library.instrumentAt(0), "Pn");
        label(*library.instrumentAt(7), "Gt");
        label(*library.instrumentAt(8), "Ab");
        label(*song.instrumentAt(40), "Ab");
    }
};

// "Gt" sits at library slot 7 and is reported as 99 + 7 = 106. "Ab" exists in both banks, and the
// song's slot 40 wins over the library's 107. A label found nowhere gives -1.
TEST(InstrumentBanks, LabelLookupsWalkTheChainSongFirst) {
    Chain c;
    struct Case {
        const char* label;
        int expect;
    } cases[] = {{"Pn", 99}, {"Gt", 106}, {"Ab", 40}, {"Zz", -1}};
    for (const Case& k : cases) EXPECT_EQ(c.song.findByLabel(k.label), k.expect) << k.label;
    EXPECT_EQ(c.library.findByLabel("Ab"), 8) << "a bank searches only itself and what follows";
    EXPECT_EQ(&c.song.at(99), c.library.instrumentAt(0)) << "cell instrument 100 is library instrument 0";
    EXPECT_EQ(&c.song.at(98), c.song.instrumentAt(98)) << "cell instrument 99 is song instrument 98";
    // A record's own index counts within its bank: 261 - 99 = 162, the last library instrument.
    // Index 262 is therefore the first one outside the chain.
    EXPECT_EQ(c.song.at(261).index, 162);
}

TEST(InstrumentBanks, OutsideTheChainIsOneSharedUntouchedRecord) {
    Chain c;
    for (int index : {-1, -100, 262, 100000}) {
        EXPECT_EQ(&c.song.at(index), &c.song.at(262)) << index;
        EXPECT_TRUE(c.song.at(index).isDefault()) << index;
        EXPECT_EQ(c.song.instrumentAt(index), nullptr) << index;
        EXPECT_EQ(c.song.samplesFor(index), nullptr) << index;
    }
    // An instrument's samples come from its own bank. Index 150 is library instrument 51, so it
    // gets the library's samples even though the lookup began at the song.
    EXPECT_EQ(c.song.samplesFor(5), c.song.sample(1));
    EXPECT_EQ(c.song.samplesFor(150), c.library.sample(1));
}

// A program is turned into a label by the catalogue, and the label is then looked up along the
// chain. The answer is -1 for a label no bank holds (30), a program without a label (96, 103) and
// a number outside the table (-1, 128).
TEST(InstrumentBanks, ProgramsAndCategoriesComeFromTheCatalogue) {
    Chain c;
    struct Case {
        int program;
        int expect;
    } cases[] = {{0, 99}, {1, 99}, {24, 106}, {30, -1}, {96, -1}, {103, -1}, {-1, -1}, {128, -1}};
    for (const Case& k : cases) EXPECT_EQ(c.song.findByProgram(k.program, kCatalogue), k.expect) << k.program;
    EXPECT_EQ(kCatalogue.categoryIndex("Gt"), 1);
    EXPECT_STREQ(kCatalogue.category(kCatalogue.categoryIndex("Dk")), "Drums / Percussion");
    // Labels have to match in full: "G" is not accepted as the start of "Gt". Category 3 is one
    // past the last of the three rows.
    EXPECT_EQ(kCatalogue.categoryIndex("G"), -1);
    EXPECT_EQ(kCatalogue.category(3), nullptr);
    EXPECT_EQ(c.song.findByProgram(0), 99) << "the built-in tables: program 0 is the library's \"Pn\"";
    EXPECT_EQ(c.song.findByProgram(24), -1) << "the built-in label of program 24 is in no bank here";
    EXPECT_EQ(DUVorudInstruments::instrumentCategoryIndex("Pn"), 0);
}

TEST(InstrumentBanks, FindUnusedSkipsTouchedRecordsWithinTheBank) {
    DUVorudInstruments bank(4, 4);
    bank.instrumentAt(0)->name = "Lead";
    label(*bank.instrumentAt(0), "01");
    label(*bank.instrumentAt(1), "02");
    bank.instrumentAt(1)->name = std::string(25, ' ');  // untouched: default number and blank name
    label(*bank.instrumentAt(2), "Pn");
    // From 0 the search passes the named record and stops at 1. From 2 it passes the "Pn" record
    // and stops at 3, whose label was never set. A negative start counts as 0, and a start at the
    // bank's size finds nothing.
    struct Case {
        int start;
        int expect;
    } cases[] = {{0, 1}, {2, 3}, {-5, 1}, {4, -1}};
    for (const Case& k : cases) EXPECT_EQ(bank.findUnused(k.start), k.expect) << k.start;
    label(*bank.instrumentAt(3), "Qq");
    // Record 1 is still unused, but the search only goes upwards from its start and does not wrap
    // round.
    EXPECT_EQ(bank.findUnused(2), -1);
    EXPECT_FALSE(bank.isDefault());
    bank.clear();
    EXPECT_TRUE(bank.isDefault());
}

// A label beginning with `$` marks an instrument as linked to an archive file. Spaces at the end
// of the stored name are ignored, those in the name searched for are not, and case counts. That is
// why "kick.wav" finds slot 2 while "kick.wav " finds nothing.
TEST(InstrumentBanks, FindLinkedByNameMatchesArchiveInstrumentsOnly) {
    DUVorudInstruments bank(5, 4);
    bank.instrumentAt(0)->name = "kick.wav";  // same name, not made for an archive file
    label(*bank.instrumentAt(0), "Kk");
    bank.instrumentAt(2)->name = "kick.wav   ";
    label(*bank.instrumentAt(2), "$a");
    bank.instrumentAt(3)->name = "Kick.wav";
    label(*bank.instrumentAt(3), "$b");
    struct Case {
        const char* name;
        int expect;
    } cases[] = {{"kick.wav", 2}, {"Kick.wav", 3}, {"kick.wav ", -1}, {"kick", -1}, {"", -1}};
    for (const Case& k : cases) EXPECT_EQ(bank.findLinkedByName(k.name), k.expect) << '"' << k.name << '"';
}

// Instrument numbers in a cell start at 1. A volume on the key's own cell comes first (33 on key
// 62), then the default of the sample that key plays (12 on key 61). Pitches that are not keys
// give 50 here. A MIDI-output instrument gives 64, and number 0 or one beyond the chain's 262
// gives -1.
TEST(InstrumentBanks, DefaultVolumeOfACell) {
    Chain c;
    Instrument& sampled = *c.song.instrumentAt(0);  // plays sample 1 on every key
    c.song.sample(1)->defaultVolume = 50;
    c.song.sample(6)->defaultVolume = 12;
    sampled.keymap.row(61)->instrument = 6;
    sampled.keymap.row(62)->volume = 33;
    Instrument& midi = *c.song.instrumentAt(1);
    midi.MIDIOut = 1;
    struct Case {
        int pitch;
        int number;
        int expect;
    } cases[] = {
        {60, 1, 50}, {61, 1, 12}, {62, 1, 33}, {-1, 1, 50}, {Pitch::kCut, 1, 50}, {0xFFFF, 1, 50},
        {60, 2, 64}, {62, 0, -1}, {62, 263, -1}, {60, 100, 64},  // library instrument 0 plays library sample 1
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.song.defaultVolumeForCell(k.pitch, k.number), k.expect) << k.pitch << " / " << k.number;
}

TEST(InstrumentBanks, SamplesThatASongStores) {
    DUVorudInstruments bank(3, 10);
    Instrument& i = *bank.instrumentAt(2);  // every key plays sample 3
    i.keymap.row(5)->instrument = 0;
    // With no sample on the key cell, the layers decide, here samples 8 and 4. Sample 4 is still
    // untouched, so it is missing from the result, while 8 has a name and 3 a loop. The 99 already
    // in the list stays in front.
    i.layers[5] = {Instrument::makeLayer(0, 31, 8), Instrument::makeLayer(32, 64, 4), 0, 0};
    i.keymap.row(6)->instrument = 30;  // outside the bank
    bank.sample(8)->name = "Snare";
    bank.sample(3)->loop.type = 1;
    std::vector<int> samples{99};
    bank.collectSamples(2, samples);
    EXPECT_EQ(samples, (std::vector<int>{99, 3, 8})) << "appended, ascending, defaults left out";

    EXPECT_FALSE(bank.instrumentHasAudio(2));
    // A single frame in sample 4 is enough, and that sample is reached only through the second
    // layer of key 5. The search for audio therefore has to follow layers as well as key cells.
    bank.sample(4)->audio.frames = 1;
    EXPECT_TRUE(bank.instrumentHasAudio(2));
    EXPECT_FALSE(bank.instrumentHasAudio(3));
    EXPECT_FALSE(bank.instrumentHasAudio(-1));
}

// An instrument record's document as slot `index` writes it: every stored field.
std::string recordXml(const Instrument& instrument) {
    // The stream allocates this buffer and keeps `text` and `size` up to date only on a flush or
    // close. The file is therefore closed before the string is built, and the buffer is then
    // released with `free`.
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    instrument.writeXml(instrument.index, f, 0);
    std::fclose(f);
    std::string xml(text, size);
    std::free(text);
    return xml;
}

// Every record of `bank` is what a bank of the same size just made holds.
void expectAsMade(const DUVorudInstruments& bank, const char* what) {
    // Comparing with a newly made bank of the same size avoids listing the defaults here, so a
    // default that changes in the constructor needs no change in this helper for the compared
    // fields.
    const DUVorudInstruments fresh(bank.instrumentCount(), bank.sampleCount());
    for (int i = 0; i < bank.instrumentCount(); ++i) {
        const Instrument& a = bank.at(i);
        const Instrument& b = fresh.at(i);
        // Checked against the slot itself, because `recordXml` passes the record's own index to
        // the writer.
        EXPECT_EQ(a.index, i) << what;
        EXPECT_EQ(recordXml(a), recordXml(b)) << what << ", instrument " << i;
        EXPECT_STREQ(a.label, b.label) << what << ", instrument " << i;
        EXPECT_EQ(a.name, b.name) << what << ", instrument " << i;
        EXPECT_EQ(a.used, b.used) << what << ", instrument " << i;
        EXPECT_EQ(a.spareValue, b.spareValue) << what << ", instrument " << i;
        EXPECT_EQ(a.outputMask, b.outputMask) << what << ", instrument " << i;
        EXPECT_TRUE(a.keymapIsDefault(i)) << what << ", instrument " << i;
    }
    for (int n = 1; n <= bank.sampleCount(); ++n) {
        // Sample numbers start at 1 but a sample's stored index starts at 0, hence n - 1. The
        // capacity and channel checks show that a clear also gives up the audio storage, not just
        // the descriptive fields.
        const DUVorudSample& s = *bank.sample(n);
        EXPECT_TRUE(s.isDefault()) << what << ", sample " << n;
        EXPECT_EQ(s.index, n - 1) << what << ", sample " << n;
        EXPECT_EQ(s.audio.channels, 0) << what << ", sample " << n;
        EXPECT_EQ(s.audio.buffer.capacity, 0u) << what << ", sample " << n;
        EXPECT_EQ(s.audio.buffer.channel[0], nullptr) << what << ", sample " << n;
        EXPECT_EQ(s.audio.pitch, 60) << what << ", sample " << n;
    }
}

// A record changed as an editor, an import or a playing note changes one.
void writeInstrument(Instrument& i) {
    i.name = "Lead";
    label(i, "Ld");
    i.global = 12;
    // A wrong slot number is written on purpose: a clear has to renumber the record as well as
    // empty it. `writeSample` does the same with 55.
    i.index = 77;
    i.keymap.row(40)->volume = 20;
    i.layers[40][0] = Instrument::makeLayer(0, 64, 3);
    i.envelopes[Instrument::kVolume].insertPoint(0, 64, 0);
    i.used = true;
}

void writeSample(DUVorudSample& s) {
    s.name = "Kick";
    s.index = 55;
    // Gives the sample real audio storage, which a later clear has to release.
    s.audio.resize(2, 16, 22050, 300);
    s.audio.pitch = 48;
    s.sustain.set(1, 10, 200);
}

// Records no longer at their defaults, found as free-slot searches find them: without a lookup,
// which would count as handing every record out.
int writtenRecords(const DUVorudInstruments& bank) {
    int n = 0;
    // A search starting at an untouched record returns that same record, so any other answer, -1
    // included, counts as one written record. With only record 2 written, `findUnused(2)` gives 3
    // and adds 1. `findUnusedSample` counts from 0, unlike `sample`, which counts from 1.
    for (int i = 0; i < bank.instrumentCount(); ++i) n += bank.findUnused(i) != i;
    for (int k = 0; k < bank.sampleCount(); ++k) n += bank.findUnusedSample(k) != k;
    return n;
}

TEST(InstrumentBanks, AClearResetsEveryRecordWrittenHoweverItWasReached) {
    // The bank under test sits behind a song bank, as the library does.
    struct Case {
        const char* what;
        std::function<void(DUVorudInstruments& song, DUVorudInstruments& bank)> write;
    } cases[] = {
        {"instrumentAt", [](auto&, auto& b) { writeInstrument(*b.instrumentAt(2)); }},
        {"instrumentAt through the chain", [](auto& song, auto&) { writeInstrument(*song.instrumentAt(3 + 3)); }},
        {"at, written through a cast",
         [](auto&, auto& b) { writeInstrument(const_cast<Instrument&>(std::as_const(b).at(4))); }},
        {"sample", [](auto&, auto& b) { writeSample(*b.sample(5)); }},
        // A playing note's loop command writes its sample's loop through the note's const pointer.
        {"const sample, its loop set as a note's command does",
         [](auto&, auto& b) { const_cast<DUVorudSample*>(std::as_const(b).sample(6))->loop.set(1, 0, 0); }},
        {"an element of samplesFor",
         [](auto& song, auto&) { const_cast<DUVorudSample*>(std::as_const(song).samplesFor(4))[8].defaultVolume = 9; }},
        {"held across an earlier clear",
         [](auto&, auto& b) {
             // The pointers are taken before a clear and used after it. The records must therefore
             // stay at the same addresses, and the next clear must still find writes made through
             // pointers handed out earlier.
             Instrument* instrument = b.instrumentAt(1);
             DUVorudSample* sound = b.sample(2);
             b.clear();
             writeInstrument(*instrument);
             writeSample(*sound);
         }},
        {"every record",
         [](auto&, auto& b) {
             for (int i = 0; i < b.instrumentCount(); ++i) writeInstrument(*b.instrumentAt(i));
             for (int n = 1; n <= b.sampleCount(); ++n) writeSample(*b.sample(n));
         }},
    };
    for (const Case& c : cases) {
        // The song has 3 instruments, so chain index 6 is instrument 3 of the bank behind it.
        // `samplesFor(4)` likewise belongs to bank instrument 1, and its element 8 is sample
        // number 9.
        DUVorudInstruments song(3, 2);
        DUVorudInstruments bank(6, 10);
        song.next = &bank;
        c.write(song, bank);
        // Shows that the case really changed something, so the clear has work to do. It has to be
        // counted without lookups: those would mark all records as handed out, and the clear would
        // then pass even if it had lost track of this one write.
        EXPECT_GT(writtenRecords(bank), 0) << c.what << ": nothing was written";
        bank.clear();
        EXPECT_EQ(writtenRecords(bank), 0) << c.what;
        expectAsMade(bank, c.what);
    }
}

TEST(InstrumentBanks, ALibraryReloadEmptiesRecordsWrittenThroughLookups) {
    DUVorudInstruments song(99, 4);
    DUVorudLibrary library;
    song.next = &library;
    // Chain index 149 is library instrument 50. The record is reached through the song's const
    // lookup, so the library has to remember handing it out on that path too.
    writeInstrument(const_cast<Instrument&>(std::as_const(song).at(99 + 50)));
    const_cast<DUVorudSample*>(std::as_const(library).sample(70))->loop.set(2, 0, 0);
    writeSample(*library.sample(1500));
    // Without an archive the reload leaves only the MIDI-output instruments, from slot 0.
    EXPECT_FALSE(library.load(nullptr));
    EXPECT_TRUE(library.at(50).isDefault());
    EXPECT_EQ(library.at(50).name, "");
    EXPECT_TRUE(library.sample(70)->isDefault());
    EXPECT_TRUE(library.sample(1500)->isDefault());
    // The reload has to drop the sample's audio as well as its name and loop, even though the load
    // itself reports failure.
    EXPECT_EQ(library.sample(1500)->audio.buffer.channel[0], nullptr);
    EXPECT_EQ(library.findUnusedSample(0), 0);
}

// A new channel names no instrument, so the cell's 5 is used. Once the channel has its own, 9
// replaces it, and a null channel falls back to the cell.
TEST(InstrumentBanks, ChannelInstrumentPrefersTheChannelsOwn) {
    Channel channel;
    DUVorudSubrow cell;
    cell.instrument = 5;
    EXPECT_EQ(DUVorudInstruments::channelInstrument(&channel, cell), 5);
    channel.instrument = 9;
    EXPECT_EQ(DUVorudInstruments::channelInstrument(&channel, cell), 9);
    EXPECT_EQ(DUVorudInstruments::channelInstrument(nullptr, cell), 5);
}

}  // namespace
}  // namespace TQ
