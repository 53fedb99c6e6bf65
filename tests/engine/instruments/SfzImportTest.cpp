// SFZ files: the opcodes read, the headers, the layers regions become, and the paths samples
// are found by.
#include "engine/instruments/Instrument.h"
#include "tests/engine/instruments/InstrumentTestSupport.h"
#include "engine/instruments/Instruments.h"
#include "engine/io/FileBuffer.h"
#include "tests/engine/instruments/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace TQ {
namespace {

// Writes a mono 16-bit file at 22050 Hz whose frame i holds the value i, so a test can tell from
// one loaded value which source frame it came from and what gain was applied. Each frame takes two
// bytes, hence the data chunk's size of frames * 2.
void writeWav(const std::string& path, int frames) {
    test::WavBuilder w;
    w.header(1, 1, 22050, 16).chunk("data", std::uint32_t(frames * 2));
    for (int i = 0; i < frames; ++i) w.sample(i, 2);
    test::writeFile(path, w.close().bytes);
}

using test::layerHigh;
using test::layerLow;

// Each row of the table is written out as an SFZ file beside the same three samples and imported
// into a new bank; the rows differ only in their text.
TEST(SfzImport, TheImportersCases) {
    test::ScratchFolder folder("Sfz");
    // The folder's name holds a blank, so a reader that ended a path at the first blank would not
    // find deep.wav.
    std::filesystem::create_directories(folder.path / "sub dir");
    // This file and a.wav hold the same audio. The rows that expect two slots for them show that
    // slots are told apart by path, not by content.
    writeWav(folder.file("kick.wav"), 100);
    writeWav(folder.file("a.wav"), 100);
    writeWav((folder.path / "sub dir" / "deep.wav").string(), 100);
    struct Case {
        const char* name;
        const char* text;
        // 2 when at least one region loaded its sample, even if it maps no key; 1 when none did.
        int result;
        int key;           // a key to look at
        int sample;        // its cell's sample, or -1 for layers
        int layers[2][2];  // the first two layers' velocities when `sample` is -1
        int slots;         // sample slots used
    };
    // Velocities 0-127 become layer bounds 0-64: hivel=63 gives 31, lovel=64 gives 32, and a
    // region without hivel reaches 64. A second layer of {0, 0} means there is none.
    const Case cases[] = {
        {"one region", "<region> sample=kick.wav key=36", 2, 36, 1, {}, 1},
        {"group velocity inherited",
         "<group> lovel=64\n<region> sample=a.wav lokey=60 hikey=62",
         2,
         61,
         -1,
         {{32, 64}, {0, 0}},
         1},
        {"two velocity regions",
         "<region> sample=a.wav key=50 hivel=63\n<region> sample=kick.wav key=50 lovel=64",
         2,
         50,
         -1,
         {{0, 31}, {32, 64}},
         2},
        {"same path shares a slot",
         "<region> sample=a.wav key=40 offset=10\n<region> sample=a.wav key=40 offset=10 lovel=64",
         2,
         40,
         -1,
         {{0, 64}, {33, 63}},
         1},  // an overlapping region gives way at both ends
        {"other key centre: its own slot",
         "<region> sample=a.wav key=40\n<region> sample=a.wav key=41",
         2,
         41,
         2,
         {},
         2},
        {"sequence position 2 loads but maps nothing", "<region> sample=a.wav key=40 seq_position=2", 2, 40, 0, {}, 1},
        {"unknown header", "<curve> sample=a.wav", 1, 0, 0, {}, 0},
        {"control and global passed over", "<control>\n<global>\n<region> sample=a.wav key=c4", 2, 60, 1, {}, 1},
        {"note names", "<region> sample=a.wav key=d#4", 2, 63, 1, {}, 1},
        {"a bad note keeps the default", "<region> sample=a.wav key=x4", 2, 0, 1, {}, 1},
        {"flac runs on to the next extension", "<region> sample=x.flac key=10", 1, 0, 0, {}, 0},
        {"backslashes and default_path",
         "<control> default_path=sub dir\n<region> sample=deep.wav key=20",
         2,
         20,
         1,
         {},
         1},
        {"backslash folders", "<region> sample=sub dir\\deep.wav key=20", 2, 20, 1, {}, 1},
        {"comment", "// <region> sample=a.wav\n<region> sample=a.wav key=30", 2, 30, 1, {}, 1},
        {"a missing sample is left out, the next region read",
         "<region> sample=none.wav key=5\n<region> sample=a.wav key=6",
         2,
         6,
         1,
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("test.sfz");
        const std::string text = c.text;
        test::writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
        // A new bank for every row, so slot numbers start at 1 again and the counts are not those
        // of earlier rows.
        auto bank = std::make_unique<DUVorudInstruments>(99, 2000);
        auto target = std::make_unique<Instrument>(3);
        ASSERT_EQ(target->importFile(path.c_str(), *bank, 0), c.result);
        // Slots are numbered from 1 and filled without gaps, so counting stops at the first one
        // still in its default state.
        int slots = 0;
        while (slots < 2000 && !bank->sample(slots + 1)->isDefault()) ++slots;
        EXPECT_EQ(slots, c.slots);
        // A failed import must leave the instrument as it was; the row's key, sample and layers
        // mean nothing then.
        if (c.result != 2) {
            EXPECT_TRUE(target->isDefault());
            continue;
        }
        EXPECT_EQ(target->name, "test.sfz");
        // Instrument 3 is labelled by its number counted from one, in two digits.
        EXPECT_STREQ(target->label, "04");
        if (c.sample >= 0) {
            // A cell value of 0 means that the key plays no sample.
            EXPECT_EQ(target->keymap.findCell(c.key)->instrument, c.sample);
        } else {
            for (int l = 0; l < 2; ++l) {
                EXPECT_EQ(layerLow(target->layers[static_cast<std::size_t>(c.key)][l]), c.layers[l][0]);
                EXPECT_EQ(layerHigh(target->layers[static_cast<std::size_t>(c.key)][l]), c.layers[l][1]);
            }
        }
    }
}

// The bank's slot holds audio already cut and scaled, so the settings are checked on the stored
// frames and not on separate fields.
TEST(SfzImport, OffsetVolumeAndKeyCentreApplyToTheSlot) {
    test::ScratchFolder folder("SfzSettings");
    writeWav(folder.file("a.wav"), 100);
    // -6.0206 dB is a factor of 10^(-6.0206 / 20) = 0.5. The offset drops the ten frames before
    // it, so the ramp's value 10 comes first.
    const std::string text = "<region> sample=a.wav key=36 offset=10 volume=-6.0206 pitch_keycenter=40";
    const std::string path = folder.file("s.sfz");
    test::writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    auto bank = std::make_unique<DUVorudInstruments>(99, 2000);
    auto target = std::make_unique<Instrument>(0);
    ASSERT_EQ(target->importFile(path.c_str(), *bank, 0), 2);
    const DUVorudSample& s = *bank->sample(1);
    // The explicit centre wins over key=36, which would otherwise serve as the centre too.
    EXPECT_EQ(s.audio.pitch, 40);
    EXPECT_EQ(s.name, "a.wav");
    EXPECT_NEAR(s.audio.buffer.channel[0][0], 0.5 * 10.0 / 65536.0, 1e-8);  // frame 10, halved
}

// Gains are held to -144 to 6 dB, infinities included, without a warning. Only a NaN is reported,
// and it leaves the value in force before it: 0 dB, or the group's.
TEST(SfzImport, VolumeIsHeldToItsRangeAndNanIsIgnoredWithAWarning) {
    test::ScratchFolder folder("SfzVolume");
    writeWav(folder.file("a.wav"), 100);
    const struct {
        const char* text;
        double decibels;  // the gain the sample gets
        bool warned;
    } cases[] = {
        {"<region> sample=a.wav volume=nan", 0.0, true},
        {"<region> sample=a.wav volume=-NaN", 0.0, true},
        {"<group> volume=-6\n<region> sample=a.wav volume=nan", -6.0, true},  // the group's stays
        {"<region> sample=a.wav volume=800", 6.0, false},
        {"<region> sample=a.wav volume=inf", 6.0, false},
        {"<region> sample=a.wav volume=1e39", 6.0, false},
        {"<region> sample=a.wav volume=-800", -144.0, false},
        {"<region> sample=a.wav volume=-inf", -144.0, false},
        {"<region> sample=a.wav volume=-12", -12.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = folder.file("v.sfz");
        const std::string text = c.text;
        test::writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
        // Made before the import, so that it is listening when the volume is read.
        test::MessageCollector messages;
        auto bank = std::make_unique<DUVorudInstruments>(99, 2000);
        auto target = std::make_unique<Instrument>(0);
        ASSERT_EQ(target->importFile(path.c_str(), *bank, 0), 2);
        const SampleData& audio = bank->sample(1)->audio;
        ASSERT_EQ(audio.buffer.channels, 1);
        // Counted over the whole capacity, which takes in any padding after the last frame, and
        // checked once instead of once per value.
        int nonFinite = 0;
        for (std::uint32_t i = 0; i < audio.buffer.capacity; ++i)
            nonFinite += !std::isfinite(audio.buffer.channel[0][i]);
        EXPECT_EQ(nonFinite, 0);
        // Frame 50 holds 50, stored as 50 / 65536 before the gain. The tolerance is relative
        // because at -144 dB the expected value is about 5e-11, which a fixed tolerance could not
        // tell from silence.
        const double expected = std::pow(10.0, c.decibels / 20.0) * 50.0 / 65536.0;
        EXPECT_NEAR(audio.buffer.channel[0][50], expected, expected * 1e-5);
        EXPECT_EQ(messages.has("WARNING: "), c.warned);
    }
}

TEST(SfzImport, TextReaders) {
    const struct {
        const char* text;
        bool ok;
        // Twelve notes to an octave, with c-1 at 0: c4 is (4 + 1) * 12 = 60 and eb3 is 4 * 12 + 3
        // = 51. Plain numbers are held to 120, so 200 reads as 120.
        int note;
    } notes[] = {{"c4", true, 60},  {"a0", true, 21},     {"d#4", true, 63}, {"c-1", true, 0},
                 {"eb3", true, 51}, {"  200", true, 120}, {"x4", false, 0},  {"c", false, 0}};
    for (const auto& n : notes) {
        SCOPED_TRACE(n.text);
        FileBuffer b;
        // The terminating zero is not copied, so the readers have to stop at the buffer's size.
        b.allocate(static_cast<std::uint32_t>(std::strlen(n.text)));
        std::memcpy(b.data, n.text, std::strlen(n.text));
        std::int32_t v = 0;
        EXPECT_EQ(b.readNote(v), n.ok);
        if (n.ok) {
            EXPECT_EQ(v, n.note);
        }
    }
    FileBuffer b;
    // The reads below share one cursor, so their order must follow the text. The first number is
    // too large for a signed 32-bit integer and the last is one more than UINT32_MAX; both stop at
    // their type's maximum instead of wrapping.
    const char* text = " 99999999999 -3.5e1 4294967296";
    b.allocate(static_cast<std::uint32_t>(std::strlen(text)));
    std::memcpy(b.data, text, std::strlen(text));
    std::int32_t i = 0;
    float f = 0;
    std::uint32_t u = 0;
    EXPECT_TRUE(b.readInt(i));
    EXPECT_EQ(i, INT32_MAX);
    EXPECT_TRUE(b.readFloat(f));
    EXPECT_FLOAT_EQ(f, -35.0f);
    EXPECT_TRUE(b.readUnsigned(u));
    EXPECT_EQ(u, UINT32_MAX);
    // With the text used up, a read fails instead of giving a zero.
    EXPECT_FALSE(b.readInt(i));
}

}  // namespace
}  // namespace TQ
