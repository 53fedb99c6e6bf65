// The instrument and sample elements: what the writer leaves out, the layout, old colours,
// limits the reader holds, and fixtures that read and write back byte for byte.
#include "engine/instruments/InstrumentXml.h"
#include "tests/engine/instruments/InstrumentTestSupport.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/SampleXml.h"
#include "tests/support/XmlText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace TQ {
namespace {

// Writers print a record into captured text through written(), which also expects the tags to
// balance. Readers get text through bufferOf() and need the opening element scanned first, because
// readXml and readSampleXml take that element and go on from where the buffer stands. The fixture
// tests compare fresh output with a stored file, read the file into a new record and write that
// again, so reader and writer are held to the same bytes. The other tests feed hand-written text
// to the reader, or compare short output with literal strings.
FileBuffer bufferOf(std::string_view text) {
    FileBuffer b;
    EXPECT_TRUE(test::fillBuffer(b, text));
    return b;
}

// Runs a writer callback and returns its text. The flag starts false, so a capture that never
// reports balance fails too. The check is an EXPECT because an ASSERT cannot be used in a function
// that returns a value.
template <typename Write>
std::string written(Write&& write) {
    bool balanced = false;
    std::string out = test::captureXml(std::forward<Write>(write), &balanced);
    EXPECT_TRUE(balanced) << "unbalanced tags in:\n" << out;
    return out;
}

// QV_TEST_DATA_DIR comes from the build and names the test data folder without a trailing slash.
std::string fixturePath(const char* name) { return std::string(QV_TEST_DATA_DIR) + "/instruments/" + name; }

std::string readFixture(const char* name) { return test::readWholeFile(fixturePath(name)); }

void updateFixtureIfAsked(const char* name, const std::string& content) {
    test::updateFixtureIfAsked(fixturePath(name), content);
}

// The index written is passed apart from the record's own, so a test can write the same instrument
// as if it stood in another slot.
std::string writeInstrument(const Instrument& i, int index, int flags = 0) {
    return written([&](std::FILE* f) { i.writeXml(index, f, flags); });
}

// Reads the first `instrument` element of a text.
bool readInstrument(Instrument& into, std::string_view text) {
    // Only the first element counts. False means either that the text does not open with an
    // instrument or that readXml gave up inside it; callers cannot tell the two apart.
    FileBuffer in = bufferOf(text);
    XmlElement e;
    if (!in.nextElement(e) || !e.opens("instrument")) return false;
    return into.readXml(in, e);
}

using test::label;

// An instrument that uses every part of the element.
void makeRich(Instrument& i) {
    // The name holds the characters XML must escape, so the fixture covers both escaping and its
    // reversal.
    i.name = "Glass <Harp> & \"Bells\"";
    label(i, "Gh");
    i.colour = 0x3366CCFF;
    i.newNoteAction = 2;
    i.duplicateCheckType = 1;
    i.duplicateAction = 3;
    // Key 60 fills every kind of cell content at once: plain fields, an effect, a formula and a
    // subrow. The formula and the subrow both use number 3.
    DUVorudRow& k60 = *i.keymap.row(60);
    k60.pitch = 72;
    k60.volume = 40;
    k60.panning = 10;
    k60.effect.command = 'D';
    k60.effect.setValue(0x12);
    k60.formulas.insert(3, "rand(64)");
    DUVorudSubrow sub(0);
    sub.volume = 20;
    k60.setSubrow(3, sub);
    // A key's default instrument number is the record's index plus one, 7 for index 6, so 0 is a
    // real difference from the default.
    i.keymap.row(61)->instrument = 0;
    // Each layer word is low velocity, high velocity and sample. The two ranges meet at 31 and 32
    // without overlapping, and the unused places are 0.
    i.layers[61] = {Instrument::makeLayer(0, 31, 2), Instrument::makeLayer(32, 127, 3), 0, 0};
    i.layers[62][0] = Instrument::makeLayer(0, 64, 4);
    i.global = 100;
    i.fadeOut = 256;
    i.volumeSwing = 5;
    Envelope& v = i.envelopes[Instrument::kVolume];
    v.enabled = 1;
    v.insertPoint(0, 64, 0);
    v.insertPoint(10, 32, 0);
    v.insertPoint(40, 0, 0);
    // Begin and end are point numbers, not ticks: the sustain holds on point 1, and the loop runs
    // from point 0 to point 2, the last of the three.
    v.sustain.set(1, 1, 1);
    v.loop.set(2, 0, 2);
    i.defaultPan = 20;
    i.pitchCentre = 48;
    i.pitchSeparation = 12;
    i.panningSwing = 3;
    Envelope& p = i.envelopes[Instrument::kPanning];
    // Carry is set while enabled is left alone, so each flag has to be stored on its own.
    p.carry = 1;
    p.insertPoint(0, 32, 16);
    p.insertPoint(30, 0, 64);
    i.cutoff = 90;
    i.resonance = 20;
    i.range = 1;
    i.velocity = 4;
    i.dynamics = 6;
    // This envelope has a flag but no points, the reverse of the case in the defaults test.
    i.envelopes[Instrument::kFilter].enabled = 2;
    i.MIDIIn = 1;
    i.MIDIOut = 1;
    i.MIDIOutPort = "USB MIDI 1";
    i.outputDevice = 2;  // bound to a port
    i.MIDIChannel = 10;
    i.MIDIProgram = 5;
    i.MIDIBankMSB = 1;
    i.setMIDIPitchBend(2);
    i.MIDIPitchBendHiRes = 1;
    i.MIDIDefaultVelocity = 100;
    i.MIDIEffect[3] = 74;
    i.DisableTranspose = 1;
}

TEST(InstrumentXml, RichInstrumentFixtureRoundTripsByteForByte) {
    Instrument rich(6);
    makeRich(rich);
    const std::string text = writeInstrument(rich, 6);
    // This comes before the file is read, so a requested update is what the comparison below sees.
    updateFixtureIfAsked("instrument-rich.xml", text);
    const std::string fixture = readFixture("instrument-rich.xml");
    ASSERT_FALSE(fixture.empty());
    EXPECT_EQ(text, fixture);

    // Built with index 0, so the 6 checked below can only come from the text.
    Instrument back(0);
    ASSERT_TRUE(readInstrument(back, fixture));
    EXPECT_EQ(back.index, 6);
    EXPECT_EQ(back.outputDevice, 0) << "the port is bound by the MIDI devices, not by the reader";
    // The fixture was written with device 2, so the same value is put back before the second
    // writing.
    back.outputDevice = 2;
    EXPECT_EQ(writeInstrument(back, 6), fixture);

    // Equal text says nothing about values held only in memory, so single fields are compared as
    // well, among them the slope and the pitch bend factor.
    EXPECT_EQ(back.name, rich.name);
    EXPECT_EQ(back.keymap.cellAt(60).formulas, rich.keymap.cellAt(60).formulas);
    ASSERT_NE(back.keymap.cellAt(60).findSubrow(3), nullptr);
    EXPECT_EQ(back.layers[61], rich.layers[61]);
    EXPECT_EQ(back.pitchSeparation, 12);
    EXPECT_EQ(back.envelopes[Instrument::kPanning].carry, 1);
    // A slope is kept at the later point of its segment: from tick 10, value 32, to tick 40, value
    // 0, gives (0 - 32) / (40 - 10).
    EXPECT_FLOAT_EQ(back.envelopes[Instrument::kVolume].points[2].slope, -32.0f / 30.0f);
    EXPECT_EQ(back.envelopes[Instrument::kVolume].loop.endPosition.frame, 2);
    EXPECT_EQ(back.pitchBendFactor, rich.pitchBendFactor);
    EXPECT_EQ(back.MIDIEffect[3], 74);
}

TEST(InstrumentXml, OnlyWhatDiffersFromTheDefaultsIsWritten) {
    Instrument i(0);
    i.global = 100;
    i.name = "A";
    label(i, "01");
    // The colour is written though the test never sets it; -1 is the signed form of 0xFFFFFFFF.
    // The five groups appear even when they have nothing inside.
    EXPECT_EQ(writeInstrument(i, 0),
              "<instrument index=\"0\" name=\"A\" label=\"01\" colour=\"-1\">\n"
              " <general>\n"
              " </general>\n"
              " <volume global=\"100\">\n"
              " </volume>\n"
              " <panning>\n"
              " </panning>\n"
              " <filter>\n"
              " </filter>\n"
              " <pitch>\n"
              " </pitch>\n"
              "</instrument>\n");

    Envelope& e = i.envelopes[Instrument::kPitch];
    e.insertPoint(0, 1, 2);
    e.insertPoint(5, 3, 4);
    const std::string text = writeInstrument(i, 0);
    // The two spaces after the last node are the indentation of the closing tag.
    EXPECT_NE(text.find(" <pitch>\n  <envelope>\n<node tick=\"0\" value=\"1\" value2=\"2\"/>"
                        "<node tick=\"5\" value=\"3\" value2=\"4\"/>  </envelope>\n </pitch>\n"),
              std::string::npos)
        << "an envelope with points but no flags has neither attribute; its nodes share one line\n"
        << text;
}

TEST(InstrumentXml, LibraryAndArchiveInstrumentsAreWrittenByReference) {
    Instrument lib(6);
    makeRich(lib);
    // The same record is written in full under index 6 above, so the index passed in decides here,
    // not the record's own.
    EXPECT_EQ(writeInstrument(lib, 105), "<instrument index=\"105\" name=\"Glass &lt;Harp&gt; &amp; &quot;Bells&quot;\" "
                                         "label=\"Gh\"/>\n");
    EXPECT_NE(writeInstrument(lib, 105, Instrument::kWriteLibraryInFull).find("</instrument>"), std::string::npos);
    // A label starting with '$' keeps the short form even at a low index and with the flag set.
    label(lib, "$a");
    EXPECT_EQ(writeInstrument(lib, 3, Instrument::kWriteLibraryInFull).find("<general"), std::string::npos);
}

// Below 1.003 a small number picks a palette colour, while 1280 (0x500) is already taken as a
// colour. From 1.003 on every number is a colour whose low byte is forced to 0xFF: 2 becomes
// 0x000000FF, and 305419776 (0x12345600) becomes 0x123456FF.
TEST(InstrumentXml, ColoursOfOldDocumentsArePaletteIndices) {
    struct Case {
        double version;
        const char* colour;
        std::uint32_t expect;
    } cases[] = {
        {1.002, "2", 0x80FF80FF}, {1.002, "0", 0xFFFFFFFF}, {1.002, "4", 0x91A5FFFF}, {1.002, "1280", 0x000005FF},
        {1.003, "2", 0x000000FF}, {1.003, "-1", 0xFFFFFFFF}, {1.003, "305419776", 0x123456FF},
    };
    for (const Case& c : cases) {
        // The version holds while this object lives, so it has to be in place before the read.
        ModuleVersionScope version(c.version);
        Instrument i;
        ASSERT_TRUE(readInstrument(i, std::string("<instrument index=\"1\" colour=\"") + c.colour + "\"/>"));
        EXPECT_EQ(i.colour, c.expect) << c.version << " " << c.colour;
    }
    // Leaving the inner scope must bring back the enclosing version, 2.0, and not some fixed
    // default.
    ModuleVersionScope outer(2.0);
    {
        ModuleVersionScope inner(1.0);
        EXPECT_EQ(currentModuleVersion(), 1.0);
    }
    EXPECT_EQ(currentModuleVersion(), 2.0);
}

TEST(InstrumentXml, RegionsAreStoredInVelocityOrderAndKeepTheirMapsLimits) {
    Instrument i;
    // Key 5 lists its louder range first to force a reordering. Key 7 has five regions, four of
    // them without values, and its fourth place is checked. Keys 120 and -1 must not make the read
    // fail. The last region follows one with key -1, which shows that a missing key does not
    // repeat the previous one as missing values do.
    ASSERT_TRUE(readInstrument(i, R"(<instrument index="0"><general><keymap>
<map>
<region key="5" from="32" to="64" value="2"/><region key="5" from="0" to="31" value="1"/>
<region key="7" from="1" to="2" value="3"/><region key="7"/><region key="7"/><region key="7"/><region key="7"/>
<region key="120" from="0" to="64" value="9"/><region key="-1"/>
<region from="9" to="9" value="9"/>
</map></keymap></general></instrument>)"));
    EXPECT_EQ(i.layers[5][0], Instrument::makeLayer(0, 31, 1));
    EXPECT_EQ(i.layers[5][1], Instrument::makeLayer(32, 64, 2));
    EXPECT_EQ(i.layers[7][3], Instrument::makeLayer(1, 2, 3)) << "absent values repeat the previous region's";
    EXPECT_EQ(i.layers[0][0], Instrument::makeLayer(9, 9, 9)) << "a region without a key is key 0";
}

TEST(InstrumentXml, ReaderHoldsTheRecordsLimits) {
    std::string doc = "<instrument index=\"2\" label=\"ABCD\"><volume><envelope enabled=\"1\">";
    for (int n = 0; n < 40; ++n) doc += "<node tick=\"" + std::to_string(n) + "\" value=\"1\" value2=\"1\"/>";
    // The volume group stands before the general group, the reverse of the written order, so the
    // reader must accept either.
    doc += "<loop type=\"1\" begin=\"0\" end=\"99\"/></envelope></volume>"
           "<general><keymap><row index=\"300\" volume=\"5\"></row><row index=\"-4\" volume=\"5\"></row>"
           "<row index=\"119\" volume=\"7\"></row></keymap></general></instrument>";
    Instrument i;
    ASSERT_TRUE(readInstrument(i, doc));
    EXPECT_STREQ(i.label, "AB");
    const Envelope& e = i.envelopes[Instrument::kVolume];
    EXPECT_EQ(e.count, Envelope::kMaxPoints) << "nodes beyond 32 are dropped";
    EXPECT_EQ(e.points[31].tick, 31);
    EXPECT_EQ(i.keymap.cellAt(119).volume, 7);
    EXPECT_EQ(i.keymap.cellAt(119).instrument, 0) << "a key's row replaces the key's fields";
    // The default is 3 because it follows the index read from the text, 2, plus one.
    EXPECT_EQ(i.keymap.cellAt(118).instrument, 3) << "keys without a row keep their defaults";
    EXPECT_EQ(i.keymap.rowCount(), Instrument::kKeys);

    // The points lie at ticks 0 to 31, so 100 advances run well past them. The position must rest
    // on the last point and not follow the loop end of 99 out of the point array.
    EnvelopeState s;
    s.active = 1;
    s.stage = 3;
    s.step = 1.0f;
    for (int n = 0; n < 100; ++n) e.advance(s);  // a loop end past the points loops nowhere
    EXPECT_EQ(s.point, 31);
}

TEST(InstrumentXml, TextEndingInsideAnElementFails) {
    // Each text stops in a different kind of element, including the synthesizer's, which is only
    // skipped. Running out of text must be told apart from a closing tag at every depth.
    const char* cuts[] = {
        "<instrument index=\"1\" name=\"x\">",
        "<instrument index=\"1\"><volume global=\"3\">",
        "<instrument index=\"1\"><volume><envelope><node tick=\"0\"/>",
        "<instrument index=\"1\"><general><keymap><row index=\"4\">",
        "<instrument index=\"1\"><general><keymap><map><region key=\"1\"/>",
        "<instrument index=\"1\"><synth index=\"3\"><voice/>",
    };
    for (const char* text : cuts) {
        Instrument i;
        EXPECT_FALSE(readInstrument(i, text)) << text;
    }
    Instrument i;
    // After the skipped element, reading has to resume at its sibling, which is why the volume
    // group follows it.
    EXPECT_TRUE(readInstrument(i, "<instrument index=\"1\"><synth index=\"3\"><voice/></synth>"
                                  "<volume global=\"9\"/></instrument>"))
        << "the synthesizer's element is passed over";
    EXPECT_EQ(i.global, 9) << "a self-closing group is read for its attributes";
}

// The file name contains an ampersand to exercise escaping. The vibrato values are speed,
// waveform, depth and rate, in that order.
void makeSample(DUVorudSample& s) {
    s.name = "Bell C5";
    s.defaultVolume = 48;
    s.globalVolume = 60;
    s.defaultPan = 40;
    s.audio.speed = 44100;
    s.audio.pitch = 72;
    s.audio.filename = "bell & c5.wav";
    s.loop.set(1, 100, 2000);
    s.sustain.set(2, 10, 20);
    s.vibrato = {3, 0, 2, 255};
}

TEST(SampleXml, SampleFixtureRoundTripsByteForByte) {
    DUVorudSample s(11);
    makeSample(s);
    const std::string text = written([&](std::FILE* f) { writeSampleXml(s, s.index, f, nullptr, false); });
    updateFixtureIfAsked("sample.xml", text);
    const std::string fixture = readFixture("sample.xml");
    ASSERT_FALSE(fixture.empty());
    EXPECT_EQ(text, fixture);

    FileBuffer in = bufferOf(fixture);
    XmlElement e;
    ASSERT_TRUE(in.nextElement(e));
    DUVorudSample back(0);
    ASSERT_TRUE(readSampleXml(back, in, nullptr, e, true));
    EXPECT_EQ(back.index, 11);
    EXPECT_EQ(back.audio.filename, "bell & c5.wav");
    EXPECT_EQ(back.vibrato.speed, 3);
    EXPECT_EQ(back.vibrato.waveform, 0);
    EXPECT_EQ(back.vibrato.depth, 2);
    EXPECT_EQ(back.vibrato.rate, 255);
    EXPECT_EQ(back.sustain.endPosition.frame, 20);
    EXPECT_EQ(written([&](std::FILE* f) { writeSampleXml(back, back.index, f, nullptr, false); }), fixture);
}

// The text must be unescaped, the speed still taken from the same element's attribute, and the
// vibrato element after it still found. The default volume is absent from the text and stays 64.
TEST(SampleXml, FileNameMayBeTheElementsText) {
    FileBuffer in = bufferOf("<sample index=\"3\" name=\"n\"><samplefile speed=\"8000\">dir &amp; name.wav"
                             "</samplefile><vibrato rate=\"4\"/></sample>");
    XmlElement e;
    ASSERT_TRUE(in.nextElement(e));
    DUVorudSample s;
    ASSERT_TRUE(readSampleXml(s, in, nullptr, e, true));
    EXPECT_EQ(s.audio.filename, "dir & name.wav");
    EXPECT_EQ(s.audio.speed, 8000);
    EXPECT_EQ(s.vibrato.rate, 4);
    EXPECT_EQ(s.defaultVolume, 64);
}

TEST(SampleXml, StoringAudioIsReportedAsFailedUntilTheArchiveCanTakeIt) {
    DUVorudInstruments bank(2, 4);
    DUVorudSample& s = *bank.sample(1);  // instrument 0 plays sample 1
    s.name = "kick";
    s.audio.frames = 10;
    std::string text;
    // Starts true so that the false below can only come from writeSamples.
    bool stored = true;
    text = written([&](std::FILE* f) { stored = bank.writeSamples(0, f, "/nonexistent/song.zq"); });
    EXPECT_FALSE(stored);
    // Sample slot 1 is written as index 0, since numbers in the text start at zero. The element is
    // there even though the audio could not be stored.
    EXPECT_NE(text.find("<sample index=\"0\" name=\"kick\""), std::string::npos) << text;

    s.audio.frames = 0;
    text = written([&](std::FILE* f) { stored = bank.writeSamples(0, f, "/nonexistent/song.zq"); });
    EXPECT_TRUE(stored) << "nothing to store";
    EXPECT_TRUE(written([&](std::FILE* f) { stored = bank.writeSamples(1, f, ""); }).empty())
        << "sample 2 is at its defaults";
    // Sample 1 still has its name, so the empty text is due to the '$' label alone.
    label(*bank.instrumentAt(0), "$k");
    EXPECT_TRUE(written([&](std::FILE* f) { bank.writeSamples(0, f, ""); }).empty());
}

}  // namespace
}  // namespace TQ
