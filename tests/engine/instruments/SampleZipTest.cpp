// Zipped samples (".zqs"/".zip" holding "Sample.xml" and the audio its elements name), built in
// memory with the sample writer and read by the memory and file loaders.
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleXml.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/ZipEntryList.h"
#include "engine/io/ZipMemory.h"
#include "tests/engine/instruments/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace TQ {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using test::zipOf;

void hold(FileBuffer& buffer, const std::string& bytes) {
    ASSERT_TRUE(buffer.allocate(static_cast<std::uint32_t>(bytes.size())));
    std::memcpy(buffer.data, bytes.data(), bytes.size());
}

// A mono 16-bit ramp of `frames` frames.
std::string wav(int frames, int step) {
    test::WavBuilder w;
    w.header(1, 1, 22050, 16).chunk("data", std::uint32_t(frames * 2));
    for (int i = 0; i < frames; ++i) w.sample(i * step, 2);
    w.close();
    return std::string(w.bytes.begin(), w.bytes.end());
}

// "Sample.xml" as the sample writer makes it, one element per sample.
std::string document(const std::vector<const DUVorudSample*>& samples) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* f = open_memstream(&text, &length);
    for (const DUVorudSample* s : samples) EXPECT_TRUE(writeSampleXml(*s, s->index, f, nullptr, false));
    std::fclose(f);
    std::string result(text, length);
    std::free(text);
    return result;
}

struct Fixture {
    DUVorudSample first{0};
    DUVorudSample second{3};
    Fixture() {
        first.name = "lead";
        first.defaultVolume = 40;
        first.globalVolume = 50;
        first.defaultPan = 20;
        first.audio.filename = "lead.wav";
        first.audio.speed = 22050;
        first.audio.pitch = 48;
        first.loop.set(1, 10, 90);
        first.vibrato = {3, 1, 2, 255};
        second.name = "pad";
        second.defaultVolume = 30;
        second.audio.filename = "pad.wav";
        second.sustain.set(2, 4, 8);
    }
    std::string xml() const { return document({&first, &second}); }
};

TEST(SampleZip, LoadsTheElementOfTheOrdinalWithItsAudio) {
    Fixture f;
    FileBuffer archive;
    hold(archive, zipOf({{"Sample.xml", f.xml()}, {"Sample 000.wav", wav(100, 5)}, {"Sample 003.wav", wav(12, 9)}}));

    DUVorudSample s(7);
    s.name = "was here";
    ASSERT_EQ(s.loadZip(archive, 0), DUVorudSample::kLoaded);
    EXPECT_EQ(s.index, 7) << "the slot keeps its number";
    EXPECT_EQ(s.audio.filename, "lead.wav");
    EXPECT_EQ(s.defaultVolume, 40);
    EXPECT_EQ(s.globalVolume, 50);
    EXPECT_EQ(s.defaultPan, 20);
    EXPECT_EQ(s.audio.speed, 22050);
    EXPECT_EQ(s.audio.pitch, 48);
    EXPECT_EQ(s.loop.type, 1);
    EXPECT_EQ(s.loop.begin, 10);
    EXPECT_EQ(s.loop.end, 90);
    EXPECT_EQ(s.vibrato.speed, 3);
    EXPECT_EQ(s.vibrato.rate, 255);
    ASSERT_EQ(s.audio.frames, 101);  // 100 frames and the reader's silent one
    EXPECT_FLOAT_EQ(s.audio.value(0, 50), 250.0f / 65536.0f);

    ASSERT_EQ(s.loadZip(archive, 1), DUVorudSample::kLoaded);
    EXPECT_EQ(s.audio.filename, "pad.wav");
    EXPECT_EQ(s.defaultVolume, 30);
    EXPECT_EQ(s.sustain.type, 2);
    EXPECT_EQ(s.audio.frames, 13) << "the second element's index names its entry";
    EXPECT_EQ(s.loop.type, 0) << "cleared first";

    EXPECT_EQ(s.loadZip(archive, 2), DUVorudSample::kNotFound) << "no third element";
    EXPECT_EQ(s.loadZip(archive, -1), DUVorudSample::kNotFound);

    // Through the memory loader, which also closes open loop ends at the frame count.
    archive.cursor = archive.data;
    DUVorudSample m;
    ASSERT_EQ(m.loadFromMemory(archive), DUVorudSample::kLoaded);
    EXPECT_EQ(m.loop.end, 90);
    EXPECT_EQ(m.sustain.end, 101);
}

TEST(SampleZip, MissingPiecesGiveTheLoadersResults) {
    Fixture f;
    const std::string xml = f.xml();
    const std::string cut = xml.substr(0, xml.find("<loop"));  // ends inside the first element
    const struct {
        const char* what;
        Entries entries;
        int result;
        std::int32_t frames;
    } cases[] = {
        {"no Sample.xml", {{"Sample 000.wav", wav(8, 1)}}, DUVorudSample::kNotFound, 0},
        {"name case differs", {{"sample.xml", xml}, {"Sample 000.wav", wav(8, 1)}}, DUVorudSample::kNotFound, 0},
        {"no sample element", {{"Sample.xml", "<instrument index=\"0\"/>"}}, DUVorudSample::kNotFound, 0},
        {"document cut short", {{"Sample.xml", cut}, {"Sample 000.wav", wav(8, 1)}}, DUVorudSample::kNotFound, 0},
        // The settings load without their sound: the caller sees an empty sample.
        {"no audio entry", {{"Sample.xml", xml}}, DUVorudSample::kLoaded, 0},
        {"audio entry that is no audio", {{"Sample.xml", xml}, {"Sample 000.flac", "not audio"}}, DUVorudSample::kLoaded, 0},
        // An entry that is itself a zipped sample is not read as one (a zip may hold itself).
        {"nested zipped sample",
         {{"Sample.xml", xml}, {"Sample 000.wav", zipOf({{"Sample.xml", xml}, {"Sample 000.wav", wav(8, 1)}})}},
         DUVorudSample::kLoaded,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileBuffer archive;
        hold(archive, zipOf(c.entries));
        DUVorudSample s;
        EXPECT_EQ(s.loadZip(archive, 0), c.result);
        EXPECT_EQ(s.audio.frames, c.frames);
        archive.cursor = archive.data;
        DUVorudSample m;
        EXPECT_EQ(m.loadFromMemory(archive), c.result);
    }
    FileBuffer notZip;
    hold(notZip, "PK\x03\x04 but nothing more");
    DUVorudSample s;
    EXPECT_EQ(s.loadZip(notZip, 0), DUVorudSample::kNotFound);
}

TEST(SampleZip, FileLoaderTakesZippedSamples) {
    test::ScratchFolder folder("SampleZip");
    Fixture f;
    const std::string bytes = zipOf({{"Sample.xml", f.xml()}, {"Sample 000.wav", wav(20, 3)}});
    const std::string path = folder.file("lead.zqs");
    test::writeFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    DUVorudSample s;
    ASSERT_EQ(s.loadFile(path.c_str()), DUVorudSample::kLoaded);
    EXPECT_EQ(s.audio.frames, 21);
    EXPECT_EQ(s.defaultVolume, 40);
    // Without a listing that names "Sample.xml" the path is no sample file at all.
    EXPECT_EQ(s.loadFile(folder.file("absent.zqs").c_str()), DUVorudSample::kRefused);
}

}  // namespace
}  // namespace TQ
