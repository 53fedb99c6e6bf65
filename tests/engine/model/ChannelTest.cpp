// The channel settings record, its `channel` element and the `guitars` document.
#include "engine/cells/Channel.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/GuitarRecord.h"
#include "engine/io/XmlElement.h"

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

namespace TQ {
namespace {

using test::bufferOf;
using test::captureOutput;

std::string written(const Channel& c) {
    return captureOutput([&](std::FILE* f) { c.writeXml(f); });
}

// Reads the first element of `text` as a channel element.
bool readChannel(Channel& c, const std::string& text, FileBuffer* rest = nullptr) {
    // With rest given, the parse runs on the caller's buffer, whose cursor then stands behind the
    // channel so that reading can go on from there.
    FileBuffer local = bufferOf(text);
    FileBuffer& b = rest ? *rest : local;
    if (rest) *rest = bufferOf(text);
    XmlElement e;
    if (!b.nextElement(e)) return false;
    EXPECT_TRUE(e.opens("channel")) << text;
    // The attributes come from e, which is already parsed. The buffer is needed as well, because
    // an opening tag has content to pass over.
    return c.readXml(b, e);
}

TEST(Channel, ResetGivesTheDefaultsOfItsPlace) {
    Channel c;
    EXPECT_EQ(c.index, 0);
    EXPECT_STREQ(c.name, "Channel 1");
    // Volume and rotation must be reset below, while the speech values and auxFlag must survive
    // it.
    c.volume = 3;
    c.speech[Channel::kAspiration] = 0.25f;
    c.speech[Channel::kTone] = 500.0f;
    c.auxFlag = 1;
    c.rotation = 9;
    // The index counts from zero and the name from one, so 63 is called Channel 64. The channel
    // also becomes its own group leader.
    c.reset(63);
    EXPECT_EQ(c.index, 63);
    EXPECT_EQ(c.groupLeader, 63);
    EXPECT_STREQ(c.name, "Channel 64");
    EXPECT_EQ(c.volume, 64);
    EXPECT_EQ(c.rotation, 0);
    EXPECT_EQ(c.speech[Channel::kAspiration], 0.25f) << "the aux block keeps its values";
    EXPECT_EQ(c.speech[Channel::kTone], 500.0f);
    EXPECT_EQ(c.auxFlag, 1);

    c.reset(2147483647);  // no overflow, and the name stays within its ten characters
    // The number is 2147483648, one more than an int can hold, and the ten-character limit leaves
    // two of its digits after the word and the space.
    EXPECT_STREQ(c.name, "Channel 21");
    c.reset(-5);
    EXPECT_STREQ(c.name, "Channel -4");
}

TEST(ChannelXml, AFreshChannelWritesOnlyIndexAndName) {
    Channel c;
    c.reset(3);
    // Index and name are written even when nothing has changed; other settings appear only when
    // they differ from their defaults.
    EXPECT_EQ(written(c), "<channel index=\"3\" name=\"Channel 4\"/>\n");
}

TEST(ChannelXml, WritesEachChangedSettingAndNothingElse) {
    struct Case {
        // Several changes set a value to zero, which must still be written: the test is whether it
        // differs from the default, not whether it is nonzero.
        std::function<void(Channel&)> change;
        const char* attribute;
    } cases[] = {
        {[](Channel& c) { c.panning = 0; }, "panning=\"0\""},
        {[](Channel& c) { c.volume = 0; }, "volume=\"0\""},
        {[](Channel& c) { c.cutoff = 40; }, "cutoff=\"40\""},
        {[](Channel& c) { c.resonance = 5; }, "resonance=\"5\""},
        {[](Channel& c) { c.instrument = 7; }, "instrument=\"7\""},
        {[](Channel& c) { c.polyphony = 3; }, "polyphony=\"3\""},
        {[](Channel& c) { c.slave = 2; }, "slave=\"2\""},
        {[](Channel& c) { c.eqlow = 10.5f; }, "eqlow=\"10.500000\""},
        {[](Channel& c) { c.eqmid = 0.0f; }, "eqmid=\"0.000000\""},
        {[](Channel& c) { c.eqhigh = 100.0f; }, "eqhigh=\"100.000000\""},
        {[](Channel& c) { c.attack = 1.0f; }, "attack=\"1.000000\""},
        {[](Channel& c) { c.release = 20.0f; }, "release=\"20.000000\""},
        {[](Channel& c) { c.knee = 0.0f; }, "knee=\"0.000000\""},
        {[](Channel& c) { c.ratio = 4.0f; }, "ratio=\"4.000000\""},
        {[](Channel& c) { c.threshold = 30.0f; }, "threshold=\"30.000000\""},
        {[](Channel& c) { c.gain = 92.0f; }, "gain=\"92.000000\""},
        {[](Channel& c) { c.reverb = 64; }, "reverb=\"64\""},
        {[](Channel& c) { c.reverb = 0; }, "reverb=\"0\""},
        {[](Channel& c) { c.active = 0; }, "mute=\"1\""},
        {[](Channel& c) { c.solo = 1; }, "solo=\"1\""},
        {[](Channel& c) { c.colour = 0x80402010; }, "colour=\"-2143281136\""},
    };
    for (const Case& k : cases) {
        // A new channel for each case, so that a change from one row cannot show up in the next.
        Channel c;
        k.change(c);
        const std::string out = written(c);
        // The colour is the one optional attribute written after the name. It is printed as a
        // signed number, so 0x80402010 comes out as 2151686160 - 4294967296 = -2143281136.
        const bool afterName = std::strncmp(k.attribute, "colour", 6) == 0;
        const std::string expected = afterName
                                         ? std::string("<channel index=\"0\" name=\"Channel 1\" ") + k.attribute + "/>\n"
                                         : std::string("<channel index=\"0\" ") + k.attribute + " name=\"Channel 1\"/>\n";
        EXPECT_EQ(out, expected);
    }
    Channel unchanged;
    // Changing these two must not add anything to the text.
    unchanged.depth = 4;  // not part of the element
    unchanged.auxFlag = 1;
    EXPECT_EQ(written(unchanged), "<channel index=\"0\" name=\"Channel 1\"/>\n");
}

// Gives every setting that the element can carry a value other than its default. Apart from the
// flags the numbers all differ, so two swapped attributes are noticed.
Channel everythingChanged() {
    Channel c;
    c.reset(12);
    c.panning = 10;
    c.volume = 50;
    c.cutoff = 90;
    c.resonance = 30;
    c.instrument = 101;
    c.polyphony = 2;
    c.slave = 4;
    c.eqlow = 1.5f;
    c.eqmid = 2.5f;
    c.eqhigh = 3.5f;
    c.attack = 6.0f;
    c.release = 7.0f;
    c.knee = 8.0f;
    c.ratio = 9.0f;
    c.threshold = 11.0f;
    c.gain = 92.0f;
    c.reverb = 20;
    // Stored as active but written the other way round, as mute="1".
    c.active = 0;
    c.solo = 1;
    // Contains characters that need entities, so the name also tests escaping in both directions.
    std::strcpy(c.name, "Lead <&\">");
    // The low byte is 0xFF because the reader forces it to that; a colour with any other low byte
    // would not read back equal.
    c.colour = 0x336699FF;
    return c;
}

TEST(ChannelXml, AttributesComeInTheirOrderAndReadBackEqual) {
    const Channel c = everythingChanged();
    const std::string out = written(c);
    EXPECT_EQ(out,
              "<channel index=\"12\" panning=\"10\" volume=\"50\" cutoff=\"90\" resonance=\"30\" instrument=\"101\" "
              "polyphony=\"2\" slave=\"4\" eqlow=\"1.500000\" eqmid=\"2.500000\" eqhigh=\"3.500000\" "
              "attack=\"6.000000\" release=\"7.000000\" knee=\"8.000000\" ratio=\"9.000000\" "
              "threshold=\"11.000000\" gain=\"92.000000\" reverb=\"20\" mute=\"1\" solo=\"1\" "
              "name=\"Lead &lt;&amp;&quot;&gt;\" colour=\"862362111\"/>\n");

    Channel back;
    back.volume = 1;
    ASSERT_TRUE(readChannel(back, out));
    // Writing again and comparing the text covers all the attributes at once.
    EXPECT_EQ(written(back), out);
    EXPECT_EQ(back.index, 12);
    // Not part of the text: reading resets the channel to its index, and the leader follows from
    // that.
    EXPECT_EQ(back.groupLeader, 12);
    EXPECT_EQ(back.gain, 92.0f);
    EXPECT_EQ(back.active, 0);
    EXPECT_STREQ(back.name, "Lead <&\">");
    EXPECT_EQ(back.colour, 0x336699FFu);
}

TEST(ChannelXml, ReaderResetsThenTakesWhatIsPresent) {
    struct Case {
        const char* text;
        // An attribute that is present is taken even when empty or not a number: volume abc gives
        // 0 and not the default 64, and an empty name stays empty. Names keep eleven characters,
        // and any nonzero mute or solo counts as set. The low byte of a colour becomes 255, so
        // -256, which is 0xFFFFFF00, reads as 0xFFFFFFFF.
        std::function<void(const Channel&)> check;
    } cases[] = {
        {"<channel/>",
         [](const Channel& c) {
             EXPECT_EQ(c.index, 0);
             EXPECT_TRUE(c.isDefault());
             EXPECT_STREQ(c.name, "Channel 1");
         }},
        {"<channel index=\"5\"/>",
         [](const Channel& c) {
             // The defaults belong to the index that was read, so the missing name becomes Channel
             // 6 and not Channel 1.
             EXPECT_EQ(c.index, 5);
             EXPECT_EQ(c.groupLeader, 5);
             EXPECT_STREQ(c.name, "Channel 6");
             EXPECT_EQ(c.volume, 64);
         }},
        {"<channel index=\"99\" volume=\"500\"/>",  // not range-checked: the caller decides
         [](const Channel& c) {
             EXPECT_EQ(c.index, 99);
             EXPECT_EQ(c.volume, 500);
         }},
        {"<channel volume=\"abc\"/>", [](const Channel& c) { EXPECT_EQ(c.volume, 0); }},
        {"<channel/>", [](const Channel& c) { EXPECT_EQ(c.active, 1); }},
        {"<channel mute=\"0\"/>", [](const Channel& c) { EXPECT_EQ(c.active, 1); }},
        {"<channel mute=\"1\"/>", [](const Channel& c) { EXPECT_EQ(c.active, 0); }},
        {"<channel mute=\"7\"/>", [](const Channel& c) { EXPECT_EQ(c.active, 0); }},
        {"<channel solo=\"2\"/>", [](const Channel& c) { EXPECT_EQ(c.solo, 1); }},
        {"<channel name=\"12345678901234567890\"/>", [](const Channel& c) { EXPECT_STREQ(c.name, "12345678901"); }},
        {"<channel name=\"\"/>", [](const Channel& c) { EXPECT_STREQ(c.name, ""); }},
        {"<channel colour=\"0\"/>", [](const Channel& c) { EXPECT_EQ(c.colour, 255u); }},
        {"<channel colour=\"-256\"/>", [](const Channel& c) { EXPECT_EQ(c.colour, 0xFFFFFFFFu); }},
        {"<channel COLOUR=\"305419776\"/>", [](const Channel& c) { EXPECT_EQ(c.colour, 0x123456FFu); }},
        {"<channel gain=\"1e3\" reverb=\"-1\"/>",
         [](const Channel& c) {
             EXPECT_EQ(c.gain, 1000.0f);
             EXPECT_EQ(c.reverb, -1);
         }},
    };
    for (const Case& k : cases) {
        // Starts with everything changed, so a setting that the reader fails to reset keeps its
        // old value and fails the check.
        Channel c = everythingChanged();
        c.speech[Channel::kTone] = 1.0f;
        ASSERT_TRUE(readChannel(c, k.text)) << k.text;
        k.check(c);
        EXPECT_EQ(c.speech[Channel::kTone], 1.0f) << "reading leaves the aux block alone";
    }
}

TEST(ChannelXml, AnOpeningElementIsReadToItsClosingTag) {
    FileBuffer b;
    Channel c;
    ASSERT_TRUE(readChannel(c, "<channel index=\"2\" volume=\"3\"><x/><y a=\"1\"></y></channel><next/>", &b));
    EXPECT_EQ(c.volume, 3);
    XmlElement e;
    // The reader has gone past x, both y tags and the closing channel tag, so the next tag belongs
    // to the caller.
    ASSERT_NE(b.nextElement(e), nullptr);
    EXPECT_STREQ(e.tag, "next");

    // Without a closing tag the result is false, yet the attributes were taken before the content
    // was passed over. False therefore does not mean that the channel is unchanged.
    EXPECT_FALSE(readChannel(c, "<channel index=\"2\" volume=\"4\"><x/>"));
    EXPECT_EQ(c.volume, 4) << "what was read stays";
}

// --- Guitars ---

using Guitars = std::array<GuitarRecord, GuitarRecord::kModels>;

std::string writtenGuitars(const Guitars& g) {
    return captureOutput([&](std::FILE* f) { writeGuitars(g, f); });
}

// Consumes the opening guitars tag itself, because readGuitars starts behind it and receives only
// the buffer.
bool readGuitarsFrom(Guitars& g, const std::string& text) {
    FileBuffer b = bufferOf(text);
    XmlElement e;
    if (!b.nextElement(e) || !e.opens("guitars")) return false;
    return readGuitars(g, b);
}

TEST(Guitars, UntouchedModelsWriteNothing) {
    Guitars g;
    // With no model to write, even the surrounding guitars element is left out.
    EXPECT_EQ(writtenGuitars(g), "");
    // Settings the document does not look at leave a model at its defaults.
    g[0].channel.cutoff = 3;
    g[0].channel.resonance = 3;
    g[0].channel.instrument = 3;
    g[0].channel.polyphony = 3;
    g[0].channel.reverb = 3;
    g[0].channel.active = 0;
    g[0].channel.solo = 1;
    g[0].channel.colour = 0;
    std::strcpy(g[0].channel.name, "x");
    EXPECT_TRUE(isDefaultGuitar(g[0]));
    EXPECT_TRUE(isDefaultGuitar(g[1]));
    EXPECT_EQ(writtenGuitars(g), "");
}

TEST(Guitars, EachTouchedSettingMakesAModelWorthWriting) {
    // The settings that decide whether a model is written. Volume 63 is only one below the
    // default, so the comparison has no tolerance. auxFlag counts here although the channel
    // element leaves it out.
    std::function<void(Channel&)> changes[] = {
        [](Channel& c) { c.volume = 63; },    [](Channel& c) { c.panning = 0; },
        [](Channel& c) { c.slave = 1; },      [](Channel& c) { c.attack = 4.0f; },
        [](Channel& c) { c.release = 4.0f; }, [](Channel& c) { c.knee = 4.0f; },
        [](Channel& c) { c.threshold = 4.0f; }, [](Channel& c) { c.ratio = 4.0f; },
        [](Channel& c) { c.gain = 4.0f; },    [](Channel& c) { c.eqlow = 4.0f; },
        [](Channel& c) { c.eqmid = 4.0f; },   [](Channel& c) { c.eqhigh = 4.0f; },
        [](Channel& c) { c.auxFlag = 1; },
    };
    for (auto& change : changes) {
        GuitarRecord g;
        change(g.channel);
        EXPECT_FALSE(isDefaultGuitar(g));
    }
}

TEST(Guitars, OnlyTheTouchedModelIsWrittenAndReadBack) {
    Guitars g;
    // The guitar's index names the model. The channel inside it keeps its own index 0, as the
    // expected text shows.
    g[1].channel.volume = 50;
    const std::string out = writtenGuitars(g);
    EXPECT_EQ(out,
              "<guitars>\n <guitar index=\"1\">\n  <channel index=\"0\" volume=\"50\" name=\"Channel 1\"/>\n"
              " </guitar>\n</guitars>\n");

    Guitars back;
    back[0].channel.volume = 10;  // a model the document does not mention keeps its settings
    ASSERT_TRUE(readGuitarsFrom(back, out));
    EXPECT_EQ(back[1].channel.volume, 50);
    EXPECT_EQ(back[0].channel.volume, 10);

    // Both models are now touched, and each must return to its own place.
    g[0].channel.gain = 70.0f;
    const std::string both = writtenGuitars(g);
    Guitars again;
    ASSERT_TRUE(readGuitarsFrom(again, both));
    EXPECT_EQ(again[0].channel.gain, 70.0f);
    EXPECT_EQ(again[1].channel.volume, 50);
}

TEST(Guitars, ReaderStopsAtAGuitarWithoutIndexAndAtTheEnd) {
    struct Case {
        const char* text;
        // False when a guitar has no index or the data ends before the closing guitars tag. An
        // index that names no model, such as 5 or -1, is passed over and reading goes on.
        bool result;
        // The default 64 marks a model that was not touched. Models read before a failure keep
        // their new values: in the second row model 0 gets 1, then the guitar without an index
        // stops the reading.
        int volume0, volume1;
    } cases[] = {
        {"<guitars><guitar><channel volume=\"1\"/></guitar></guitars>", false, 64, 64},
        {"<guitars><guitar index=\"0\"><channel volume=\"1\"/></guitar><guitar><channel volume=\"2\"/></guitar>"
         "</guitars>",
         false, 1, 64},
        {"<guitars><guitar index=\"5\"><channel volume=\"1\"/></guitar></guitars>", true, 64, 64},
        {"<guitars><guitar index=\"-1\"><channel volume=\"1\"/></guitar></guitars>", true, 64, 64},
        {"<guitars><other/><guitar index=\"1\"><x/><channel volume=\"3\"/></guitar></guitars>", true, 64, 3},
        {"<guitars><guitar index=\"1\"><channel volume=\"3\"/>", false, 64, 3},
        {"<guitars><guitar index=\"0\"><channel volume=\"3\"/></guitar>", false, 3, 64},
        // A self-closing guitar has no channel: the next model's channel stays with that model.
        {"<guitars><guitar index=\"0\"/><guitar index=\"1\"><channel volume=\"9\"/></guitar></guitars>", true, 64, 9},
    };
    for (const Case& c : cases) {
        // New models for each case, so the 64s really are defaults and not left from an earlier
        // row.
        Guitars g;
        EXPECT_EQ(readGuitarsFrom(g, c.text), c.result) << c.text;
        EXPECT_EQ(g[0].channel.volume, c.volume0) << c.text;
        EXPECT_EQ(g[1].channel.volume, c.volume1) << c.text;
    }
}

}  // namespace
}  // namespace TQ
