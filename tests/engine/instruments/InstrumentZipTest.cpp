// Zipped instruments: an archive holding "Instrument.xml" (or a song's "Module.xml") and the
// audio of the samples the instrument plays, imported into a bank's free slots.
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/SampleXml.h"
#include "engine/io/ZipEntryList.h"
#include "engine/io/ZipMemory.h"
#include "tests/engine/instruments/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TQ {
namespace {

std::string ramp(int frames) {
    test::WavBuilder w;
    w.header(1, 1, 22050, 16).chunk("data", std::uint32_t(frames * 2));
    for (int i = 0; i < frames; ++i) w.sample(i * 3, 2);
    w.close();
    return std::string(w.bytes.begin(), w.bytes.end());
}

template <typename Write>
std::string text(Write write) {
    char* data = nullptr;
    std::size_t length = 0;
    std::FILE* f = open_memstream(&data, &length);
    write(f);
    std::fclose(f);
    std::string result(data, length);
    std::free(data);
    return result;
}

TEST(InstrumentZip, ImportsThePlayedSamplesRenumberedAndRefusesForeignIndices) {
    test::ScratchFolder folder("InstrumentZip");
    test::MessageCollector messages;
    // Key 60 plays sample index 7 softly and index 3 loudly; index 5 is in the archive but
    // unplayed, and two elements name indices no song has.
    auto source = std::make_unique<Instrument>(0);
    source->name = "Zipped";
    source->resetKeymap(-1);
    source->layers[60][0] = Instrument::makeLayer(0, 31, 8);
    source->layers[60][1] = Instrument::makeLayer(32, 64, 4);
    DUVorudSample three(3), five(5), seven(7);
    three.name = "three";
    five.name = "five";
    seven.name = "seven";
    const std::string document = text([&](std::FILE* f) {
        source->writeXml(0, f, 0);
        for (const DUVorudSample* s : {&three, &five, &seven}) writeSampleXml(*s, s->index, f, nullptr, false);
        std::fputs("<sample index=\"-1\" name=\"negative\"/>\n<sample index=\"5000\" name=\"beyond\"/>\n", f);
    });
    const std::string path = folder.file("zipped.zip");
    const std::string bytes = test::zipOf({{"Instrument.xml", document},
                                           {"Sample 003.wav", ramp(30)},
                                           {"Sample 005.wav", ramp(50)},
                                           {"Sample 007.wav", ramp(70)}});
    test::writeFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));

    auto bank = std::make_unique<DUVorudInstruments>(99, 2000);
    bank->sample(1)->name = "taken";  // slot 0 is in use: the samples go to slots 1 and 2
    auto target = std::make_unique<Instrument>(6);
    ASSERT_EQ(target->importFile(path.c_str(), *bank, 0), 2);
    EXPECT_EQ(target->name.substr(0, 6), "Zipped");
    EXPECT_EQ(bank->sample(2)->name, "three");
    EXPECT_EQ(bank->sample(2)->audio.frames, 31);
    EXPECT_EQ(bank->sample(3)->name, "seven");
    EXPECT_TRUE(bank->sample(4)->isDefault());                     // index 5 is not played
    EXPECT_EQ(Instrument::layerSample(target->layers[60][0]), 3);  // index 7, now slot 2
    EXPECT_EQ(Instrument::layerSample(target->layers[60][1]), 2);  // index 3, now slot 1
    EXPECT_FALSE(target->isDefault());
    int refused = 0;
    for (const auto& line : messages.lines) refused += line.find("outside 0..1999") != std::string::npos;
    EXPECT_EQ(refused, 2);

    // Archives without the document or without the ordinal-th instrument: 3.
    const std::string empty = test::zipOf({{"readme.txt", "x"}});
    test::writeFile(folder.file("empty.zip"), std::vector<std::uint8_t>(empty.begin(), empty.end()));
    auto other = std::make_unique<Instrument>(7);
    EXPECT_EQ(Instrument::importZip(*other, folder.file("empty.zip").c_str(), *bank, 0), 3);
    EXPECT_EQ(Instrument::importZip(*other, path.c_str(), *bank, 1), 3);
    EXPECT_EQ(Instrument::importZip(*other, folder.file("absent.zip").c_str(), *bank, 0), 3);
    EXPECT_TRUE(other->isDefault());
}

}  // namespace
}  // namespace TQ
