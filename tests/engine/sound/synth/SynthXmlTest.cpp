// The `synth` element: every bank patch survives writing and reading; omitted attributes read
// back as written; modulation entries under either pair of names.
#include "engine/instruments/SynthPatchXml.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace TQ {
namespace {

// Writes one program's XML into a memory stream. The stream sets text and length reliably only
// once it is flushed or closed, hence the fclose before the copy; the buffer is malloc'ed and
// belongs to the caller, hence the free.
std::string written(const SynthPatchStore& store, int program) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* f = open_memstream(&text, &length);
    writeSynthXml(f, program, store);
    std::fclose(f);
    std::string out(text, length);
    std::free(text);
    return out;
}

// Hands the first opening synth element to the reader and ignores whatever follows it. False can
// mean a failed allocation, no such element, or an element the reader refused.
bool readInto(SynthPatchStore& store, const std::string& xml) {
    FileBuffer buffer;
    if (!buffer.allocate(static_cast<std::uint32_t>(xml.size()))) return false;
    std::memcpy(buffer.data, xml.data(), xml.size());
    XmlElement e;
    while (buffer.nextElement(e))
        if (e.opens("synth") && e.isOpen()) return readSynthXml(buffer, e, store);
    return false;
}

TEST(SynthXml, EveryBankPatchSurvivesWritingAndReading) {
    DUVorudV2 synth;
    for (int slot = 0; slot < V2::kPrograms; ++slot) {
        const std::string xml = written(synth, slot);
        SynthPatchTable table;
        ASSERT_TRUE(readInto(table, xml)) << slot << "\n" << xml;
        SynthPatchRecord a, b;
        synth.getPatch(slot, a);
        table.getPatch(slot, b);
        // Oscillators take three groups of six values from index 2, each led by its mode. For i =
        // 9, (9 - 2) / 6 = 1, so its mode sits at 2 + 6 = 8; when a.values[8] is 0, value 9 is
        // skipped but value 8 is still compared.
        for (int i = 0; i < V2::kVoiceParameters + V2::kChannelParameters; ++i) {
            // An oscillator that is off is not written: only its mode has to come back.
            const bool offOscillator = i >= 2 && i < 20 && (i - 2) % 6 != 0 && a.values[2 + (i - 2) / 6 * 6] == 0.0f;
            // Nor is a distortion that is off.
            const bool offDistortion =
                (i > 28 && i <= 31 && a.values[28] == 0.0f) || (i > 68 && i <= 71 && a.values[68] == 0.0f);
            if (offOscillator || offDistortion) continue;
            ASSERT_EQ(b.values[i], a.values[i])
                << "slot " << slot << " " << V2::kPatchTable[static_cast<std::size_t>(i)].name;
        }
        // Asserted before the loop, because a.count also bounds the reads from b.
        ASSERT_EQ(b.count, a.count) << slot;
        for (int m = 0; m < a.count; ++m) {
            EXPECT_EQ(b.modulations[m].source, a.modulations[m].source);
            EXPECT_EQ(b.modulations[m].amount, a.modulations[m].amount);
            EXPECT_EQ(b.modulations[m].destination, a.modulations[m].destination);
        }
    }
}

TEST(SynthXml, OmittedAttributesAndOlderNamesReadAsTheirValues) {
    struct Case {
        const char* xml;
        int parameter;
        float value;
    };
    // Parameters are flat patch indices: oscillator 1 starts at 2 + 6 = 8, and the gain of
    // oscillator 0 is 2 + 5 = 7. Values out of range are pulled to the limit, so a gain of 1e9
    // reads as 128 and compressor type 9 as 2.
    const Case cases[] = {
        {"<synth index=\"4\"><channel></channel></synth>", 59, 128.0f},  // volume left out at 128
        {"<synth index=\"4\"><channel volume=\"40\"></channel></synth>", 59, 40.0f},
        {"<synth index=\"4\"><voice><osc index=\"1\" type=\"pulse\"/></voice></synth>", 8, 2.0f},
        {"<synth index=\"4\"><voice><filter index=\"0\" type=\"MOOGHPF\"/></voice></synth>", 20, 7.0f},
        {"<synth index=\"4\"><voice><osc index=\"0\" gain=\"1e9\"/></voice></synth>", 7, 128.0f},
        {"<synth index=\"4\"><channel><compressor type=\"2\" threshold=\"90\"/></channel></synth>", 79, 2.0f},
        {"<synth index=\"4\"><channel><compressor type=\"9\"/></channel></synth>", 79, 2.0f},
    };
    for (const Case& k : cases) {
        SynthPatchTable table;
        ASSERT_TRUE(readInto(table, k.xml)) << k.xml;
        SynthPatchRecord r;
        table.getPatch(4, r);
        EXPECT_EQ(r.values[k.parameter], k.value) << k.xml;
    }
    // Both attribute pairs, from/to and source/destination, must fill the same list. The entry
    // with an unknown source is dropped without failing the read, which leaves two of the three.
    SynthPatchTable table;
    ASSERT_TRUE(readInto(table,
                         "<synth index=\"2\"><mods><mod from=\"LFO1\" to=\"filter1.cutoff\" amount=\"100\"/>"
                         "<mod source=\"Note\" destination=\"osc2.gain\" amount=\"20\"/>"
                         "<mod source=\"Unknown\" destination=\"gain\" amount=\"20\"/></mods></synth>"));
    SynthPatchRecord r;
    table.getPatch(2, r);
    ASSERT_EQ(r.count, 2);
    // Destinations use the flat indices too, but their names count from one: filter1.cutoff is 20
    // + 1 = 21, and osc2.gain is 8 + 5 = 13.
    EXPECT_EQ(r.modulations[0].source, 10);
    EXPECT_EQ(r.modulations[0].destination, 21);
    EXPECT_EQ(r.modulations[1].source, 12);
    EXPECT_EQ(r.modulations[1].destination, 13);
    // Without a usable index nothing is read.
    EXPECT_FALSE(readInto(table, "<synth index=\"128\"><channel volume=\"3\"></channel></synth>"));
    EXPECT_FALSE(readInto(table, "<synth><channel volume=\"3\"></channel></synth>"));
}

// The rate is changed after the patch is stored, so a setSampleRate that reloaded the bank would
// overwrite slot 9 and show up here.
TEST(SynthXml, ARateChangeKeepsTheSongsPatches) {
    DUVorudV2 synth;
    SynthPatchRecord r = defaultSynthPatch();
    r.values[21] = 33.0f;
    synth.setPatch(9, r);
    synth.setSampleRate(96000, 512);
    SynthPatchRecord after;
    synth.getPatch(9, after);
    EXPECT_EQ(after.values[21], 33.0f);
}

}  // namespace
}  // namespace TQ
