// The built-in library: its catalogue and program map, the loader's document and sample reading
// split over threads by index parity, the compact form, the instruments added after the document
// and a load without any archive.
#include "engine/instruments/Library.h"
#include "engine/instruments/SampleXml.h"
#include "engine/io/FileBuffer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace TQ {
namespace {

// The catalogue tests walk the built-in tables and check that labels, rows, programs and
// categories agree. The loading tests build a small zip archive on disk, read it into memory and
// hand that buffer to the library, either through loadSamples for one share of the samples or
// through load for the whole bank. addSynthInstruments fills the slots that are still free, so it
// runs after load. Sample values are computed from sample and frame numbers, which lets
// compactOf() predict what the library should hold.
const LibraryCatalogue& catalogue() { return LibraryCatalogue::builtIn(); }

TEST(LibraryCatalogue, LabelsAreUniqueAndNoneLooksLikeAnotherKindOfInstrument) {
    std::set<std::string> seen;
    const std::set<std::string> categories(LibraryCatalogue::kCategories.begin(), LibraryCatalogue::kCategories.end());
    ASSERT_EQ(catalogue().rows.size(), 118u);
    for (const CatalogueRow& row : catalogue().rows) {
        const std::string label(row.label);
        ASSERT_EQ(label.size(), 2u);
        EXPECT_TRUE(seen.insert(label).second) << label << " twice";
        // Two digits are the form of the synthesizer instruments, M and a digit that of the MIDI
        // outputs. The casts are needed because isdigit is undefined for negative char values.
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(label[0])) &&
                     std::isdigit(static_cast<unsigned char>(label[1])))
            << label;
        EXPECT_FALSE(label[0] == 'M' && std::isdigit(static_cast<unsigned char>(label[1]))) << label;
        EXPECT_NE(label, "GX");
        EXPECT_NE(label, "GY");
        EXPECT_NE(label[0], '$');
        EXPECT_TRUE(categories.count(row.category)) << label << " " << row.category;
    }
    // Rows 0 to 97 belong to programs, the next 8 are drums and the last 12 are loops, 118 in all.
    EXPECT_STREQ(catalogue().rows[0].label, "Pn");
    EXPECT_STREQ(catalogue().rows[98].label, "DR");
    for (int r = 98; r < 106; ++r) EXPECT_STREQ(catalogue().category(r), "Drums / Percussion");
    for (int r = 106; r < 118; ++r) EXPECT_STREQ(catalogue().category(r), "Drum Loops");
}

// Of 128 programs, 8 (96 to 103) and 12 (116 up) have no label, which leaves 108. Ten of those
// share the row of the program before them, so 98 rows remain and the last is 97.
TEST(LibraryCatalogue, ProgramsMapToTheirRowsInOrderWithTheTenSharedOnes) {
    const std::set<int> shared{1, 5, 17, 34, 37, 39, 49, 51, 63, 87};
    int row = -1;
    for (int p = 0; p < 128; ++p) {
        const char* label = catalogue().programLabel(p);
        if ((p >= 96 && p <= 103) || p >= 116) {
            EXPECT_EQ(label, nullptr) << p;
            continue;
        }
        // A shared program leaves the row where it is. Programs 0 to 5 land on rows 0, 0, 1, 2, 3
        // and 3, and row 3 is listed under program 4, the first of its pair.
        if (!shared.count(p)) ++row;
        ASSERT_NE(label, nullptr) << p;
        EXPECT_EQ(catalogue().categoryIndex(label), row) << p;
        EXPECT_EQ(LibraryCatalogue::rowPrograms()[static_cast<std::size_t>(row)], shared.count(p) ? p - 1 : p);
    }
    EXPECT_EQ(row, 97);
    // Numbers outside 0 to 127 must give null and not read past the table.
    EXPECT_EQ(catalogue().programLabel(128), nullptr);
    EXPECT_EQ(catalogue().programLabel(-1), nullptr);
    // Families: a piano, a guitar, a trumpet, a synth lead.
    const struct {
        int program;
        const char* category;
    } families[] = {{0, "Keyboard"},    {25, "Guitar / Bass"}, {56, "Brass"},
                    {81, "Electronic"}, {40, "Strings"},       {73, "Woodwind"}};
    for (const auto& f : families)
        EXPECT_STREQ(catalogue().category(catalogue().categoryIndex(catalogue().programLabel(f.program))), f.category)
            << f.program;
}

TEST(LibraryCatalogue, LoopTitlesNameTheLoopAndItsTempo) {
    const DrumLoop& first = LibraryCatalogue::drumLoops()[0];
    EXPECT_EQ(first.title(), std::string(first.name) + " (" + std::to_string(first.bpm) + " BPM)");
    // The length in seconds is beats times 60 over the tempo: 4 beats at 120 BPM last 2 seconds.
    // Each loop must be longer than one second.
    for (const DrumLoop& loop : LibraryCatalogue::drumLoops())
        EXPECT_GT(loop.beats * 60.0 / loop.bpm, 1.0) << loop.name;
}

TEST(Library, SampleNamesAreNormalised) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"snare/rim  ", "Snare_rim"}, {"", ""}, {"   ", ""}, {"a/b/c", "A_b_c"}, {"Kick", "Kick"}};
    // Slashes become underscores, trailing blanks go and the first letter is raised. A name of
    // blanks alone ends up empty, so there may be no first letter to raise. The change is made in
    // place, hence the copy.
    for (const auto& c : cases) {
        std::string name = c.in;
        DUVorudLibrary::normaliseSampleName(name);
        EXPECT_EQ(name, c.out) << '"' << c.in << '"';
    }
}

// Each value becomes v * 32767 + 32768 with the fraction cut off. 0.5 gives 49151.5 and is kept as
// 49151; -0.5 gives 16384.5 and is kept as 16384; silence is 32768.
TEST(Library, CompactFormStoresHalfScaleAsSixteenBitOffsetValues) {
    SampleData audio;
    ASSERT_TRUE(audio.buffer.allocate(2, 4));
    const float left[4] = {0.5f, -0.5f, 0.0f, 0.25f};
    const float right[4] = {-0.25f, 0.0f, 0.5f, -0.5f};
    std::memcpy(audio.buffer.channel[0], left, sizeof left);
    std::memcpy(audio.buffer.channel[1], right, sizeof right);
    ASSERT_TRUE(DUVorudLibrary::makeCompact(audio));
    // The float channels are gone after the conversion, so code that handles a compact sample must
    // not read them.
    EXPECT_EQ(audio.buffer.channel[0], nullptr);
    EXPECT_EQ(audio.buffer.channel[1], nullptr);
    const std::uint16_t expectLeft[4] = {49151, 16384, 32768, 40959};
    const std::uint16_t expectRight[4] = {24576, 32768, 49151, 16384};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(audio.buffer.compact[0][i], expectLeft[i]) << i;
        EXPECT_EQ(audio.buffer.compact[1][i], expectRight[i]) << i;
    }
    // Index -1 is valid only because the pointer stands one value into its storage. Note that this
    // value is 0 and not the 32768 of silence.
    EXPECT_EQ(audio.buffer.compact[0][-1], 0) << "the lead value in front of frame 0";
}

// A library archive of three instruments and `samples` samples, written with the product's own
// writers.
struct Fixture {
    // Holds the files only while the archive is being built; the tests work on the copy in memory.
    std::filesystem::path folder;
    FileBuffer archive;

    explicit Fixture(int samples) {
        // mkdtemp writes the unique name into this array, so it cannot be a pointer to a literal.
        char pattern[] = "/tmp/qv-library-XXXXXX";
        folder = mkdtemp(pattern);
        const std::string zipPath = (folder / "library.zip").string();
        std::string document = "<?xml version=\"1.0\"?>\n<module>\n";
        // The writers want a FILE*, so each one prints into a memory stream whose text is then
        // added to the document. Text and size are valid only after fclose, and the text has to be
        // freed here.
        auto append = [&](const std::function<void(std::FILE*)>& write) {
            char* text = nullptr;
            std::size_t size = 0;
            std::FILE* f = open_memstream(&text, &size);
            write(f);
            std::fclose(f);
            document.append(text, size);
            std::free(text);
        };
        const char* labels[3] = {"Pn", "DR", "Za"};
        for (int i = 0; i < 3; ++i) {
            Instrument in(i);
            // Three bytes take the terminating zero along with the two letters.
            std::memcpy(in.label, labels[i], 3);
            in.name = std::string("Instrument ") + labels[i];
            // A value the load must replace: the load test expects the catalogue's category
            // instead.
            in.category = "ignored";
            append([&](std::FILE* f) { in.writeXml(i, f, Instrument::kWriteLibraryInFull); });
        }
        zipFile zip = zipOpen(zipPath.c_str(), APPEND_STATUS_CREATE);
        for (int s = 0; s < samples; ++s) {
            DUVorudSample sample(s);
            sample.name = "sound/" + std::to_string(s) + "  ";
            // The volume tells the samples apart, so a test can see that an element reached the
            // right slot.
            sample.defaultVolume = 10 + s;
            EXPECT_TRUE(sample.audio.resize(1, 16, 44100, 100));
            // Sample 0 holds 100 to 199, sample 1 holds 200 to 299 and so on, so no two samples of
            // an archive share a value.
            for (int f = 0; f < 100; ++f) sample.audio.buffer.channel[0][f] = static_cast<float>((s + 1) * 100 + f);
            sample.audio.buffer.scale = 0.0f;
            // Each sample overwrites the same file, so its bytes are loaded before the next one is
            // encoded.
            const std::string flac = (folder / "s.flac").string();
            EXPECT_TRUE(sample.audio.saveFlac(flac.c_str()));
            FileBuffer bytes;
            EXPECT_TRUE(bytes.load(flac.c_str()));
            char name[32];
            std::snprintf(name, sizeof name, "Sample %.3d.flac", s);
            // Method 0 stores the bytes uncompressed. The checksum test relies on this: it finds
            // the FLAC marker in the archive and changes a byte in place.
            zipOpenNewFileInZip(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0);
            zipWriteInFileInZip(zip, bytes.data, bytes.size);
            zipCloseFileInZip(zip);
            append([&](std::FILE* f) { writeSampleXml(sample, s, f, nullptr, false); });
        }
        document += "</module>\n";
        // The document goes in last because the loop above is still adding sample elements to it.
        zipOpenNewFileInZip(zip, "Module.xml", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
        zipWriteInFileInZip(zip, document.data(), static_cast<unsigned>(document.size()));
        zipCloseFileInZip(zip);
        // Closing writes the zip's directory, without which the file could not be read as an
        // archive, so it comes before the load.
        zipClose(zip, nullptr);
        EXPECT_TRUE(archive.load(zipPath.c_str()));
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

// The value sample s's frame f was written with, as the compact form keeps it.
std::uint16_t compactOf(int s, int f) {
    // Follows the conversion in float arithmetic because the tests compare for exact equality. For
    // sample 0, frame 5: 105 / 65536 scales to about 52.498, plus 32768 is 32820.498, kept as
    // 32820.
    const float v = static_cast<float>((s + 1) * 100 + f) / 65536.0f;
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(std::trunc(v * 32767.0f + 32768.0f)));
}

TEST(Library, EachLoaderThreadTakesTheSamplesOfItsParity) {
    Fixture fixture(9);
    DUVorudLibrary library;
    // The last two arguments are the thread number and the number of threads. Thread 1 of 2 takes
    // the odd indices and leaves the even slots at their defaults.
    ASSERT_EQ(DUVorudLibrary::loadSamples(library, fixture.archive, 1, 2), 2);
    for (int s = 0; s < 9; ++s) {
        // Indices in the archive start at 0 and the bank's sample slots at 1, hence the shift by
        // one here and in the tests below.
        const DUVorudSample& sample = *library.sample(s + 1);
        if (s % 2 == 0) {
            EXPECT_TRUE(sample.isDefault()) << "sample " << s << " is thread 0's";
            continue;
        }
        EXPECT_EQ(sample.defaultVolume, 10 + s);
        ASSERT_NE(sample.audio.buffer.compact[0], nullptr) << s;
        EXPECT_EQ(sample.audio.buffer.channel[0], nullptr) << "library sounds are kept compact";
        EXPECT_EQ(sample.audio.buffer.compact[0][0], compactOf(s, 0));
        EXPECT_EQ(sample.audio.buffer.compact[0][99], compactOf(s, 99));
    }
    EXPECT_EQ(library.samplesLoaded(), 4) << "samples 1, 3, 5 and 7";
    // The other half goes into the same library, as it does when both loaders serve one load.
    ASSERT_EQ(DUVorudLibrary::loadSamples(library, fixture.archive, 0, 2), 2);
    EXPECT_FALSE(library.sample(8 + 1)->isDefault()) << "index 8 is thread 0's";
}

TEST(Library, LoadReadsTheDocumentThenAddsTheMidiOutputs) {
    Fixture fixture(4);
    DUVorudLibrary library;
    ASSERT_TRUE(library.load(&fixture.archive));
    EXPECT_STREQ(library.at(0).label, "Pn");
    EXPECT_EQ(library.at(0).category, "Keyboard") << "categories come from the catalogue";
    EXPECT_EQ(library.at(0).cutoff, 20);
    EXPECT_EQ(library.at(0).velocity, 100);
    EXPECT_EQ(library.at(1).category, "Drums / Percussion");
    // The fixture called this one "Instrument Za"; the loop's title has replaced that name.
    EXPECT_EQ(library.at(2).name, LibraryCatalogue::drumLoops()[0].title()) << "the first loop's label";
    // The outputs follow the document's three instruments, in slots 3 to 12. The label keeps only
    // the last digit of the channel, so channel 10 is M0. Programs count from 0 and channels from
    // 1.
    for (int j = 1; j <= 10; ++j) {
        const Instrument& m = library.at(2 + j);
        EXPECT_EQ(m.label[0], 'M');
        EXPECT_EQ(m.label[1], '0' + j % 10);
        EXPECT_EQ(m.name, "MIDI Out (Ch " + std::to_string(j) + ")");
        EXPECT_EQ(m.MIDIChannel, j);
        EXPECT_EQ(m.MIDIProgram, j - 1);
        EXPECT_EQ(m.MIDIOut, 1);
        EXPECT_EQ(m.outputDevice, 0);
        EXPECT_EQ(m.category, "External / MIDI");
    }
    // The count is complete as soon as load returns, with the samples of both parities in it.
    EXPECT_EQ(library.samplesLoaded(), 4);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(library.sample(s + 1)->audio.buffer.compact[0][5], compactOf(s, 5)) << s;
}

TEST(Library, AStoredSampleEntryThatFailsItsChecksumLoadsNoSound) {
    // The sample entries are stored: they decode where they lie, after the checks extraction
    // makes. One changed byte in the first one fails its checksum.
    Fixture fixture(4);
    const std::string_view bytes(fixture.archive.data, fixture.archive.size);
    // The first marker belongs to sample 0, because the sample entries were written first and in
    // order.
    const std::size_t first = bytes.find("fLaC");
    ASSERT_NE(first, std::string_view::npos);
    // Exclusive or with a value other than 0 is certain to change the byte, whatever it held.
    fixture.archive.data[first + 50] ^= 0x5A;
    DUVorudLibrary library;
    ASSERT_TRUE(library.load(&fixture.archive));
    const DUVorudSample& broken = *library.sample(1);
    EXPECT_EQ(broken.defaultVolume, 10) << "the element's settings are read all the same";
    EXPECT_EQ(broken.audio.frames, 0);
    EXPECT_EQ(broken.audio.buffer.compact[0], nullptr);
    for (int s = 1; s < 4; ++s) EXPECT_EQ(library.sample(s + 1)->audio.buffer.compact[0][5], compactOf(s, 5)) << s;
    // The broken sample is counted too, so the count tells how many samples were dealt with and
    // not how many have sound.
    EXPECT_EQ(library.samplesLoaded(), 4);
}

TEST(Library, WithoutAnArchiveTheAddedInstrumentsStartAtSlotZero) {
    DUVorudLibrary library;
    EXPECT_FALSE(library.load(nullptr));
    std::vector<std::pair<int, int>> converted;
    // The callback gets the synthesizer instrument's number and a patch number counted from 0, and
    // returns the patch's name, or an empty string if there is none.
    ASSERT_TRUE(library.addSynthInstruments([&](int slot, int patch) {
        converted.emplace_back(slot, patch);
        return slot == 5 ? std::string("Patch Five") : std::string();
    }));
    // Ten MIDI outputs take slots 0 to 9, the 33 synthesizer instruments 10 to 42 and the two
    // guitars 43 and 44, so the first free slot is 45.
    EXPECT_STREQ(library.at(0).label, "M1");
    EXPECT_STREQ(library.at(9).label, "M0");
    EXPECT_STREQ(library.at(10).label, "00");
    EXPECT_STREQ(library.at(42).label, "32");
    ASSERT_EQ(converted.size(), 33u);
    EXPECT_EQ(converted[5], std::make_pair(5, 68)) << "synthesizer instrument 5 plays bank patch 69";
    const Instrument& five = library.at(15);
    EXPECT_EQ(five.name, "Patch Five");
    EXPECT_EQ(five.MIDIProgram, 5);
    EXPECT_EQ(five.MIDIOutPort, "(Internal Synth)");
    EXPECT_EQ(five.outputDevice, 1);
    EXPECT_EQ(five.category, "Synthesiser");
    // This is synthesizer instrument 6, so the number in the fallback name is not its position.
    EXPECT_EQ(library.at(16).name, "Synth 3") << "a patch without a name";
    EXPECT_STREQ(library.at(43).label, "GX");
    EXPECT_STREQ(library.at(44).label, "GY");
    EXPECT_EQ(library.at(44).MIDIChannel, 3);
    EXPECT_EQ(library.at(44).duplicateAction, 0);
    EXPECT_EQ(library.at(44).name, "Virtual Guitar 2");
    EXPECT_EQ(library.findUnused(0), 45);
}

TEST(Library, EveryLoadStartsFromAnEmptyBank) {
    Fixture fixture(2);
    FileBuffer notAnArchive;
    ASSERT_TRUE(notAnArchive.allocate(64));
    std::memset(notAnArchive.data, 'x', 64);
    struct Case {
        const char* what;
        const FileBuffer* first;
        const FileBuffer* again;
    };
    // The first two cases would show instruments added twice. The third leaves the document's
    // instruments and sounds in the bank, which the second load must clear although it fails.
    const Case cases[] = {
        {"no archive, twice", nullptr, nullptr},
        {"an archive without a readable document, twice", &notAnArchive, &notAnArchive},
        {"the document, then no archive", &fixture.archive, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DUVorudLibrary library;
        // The result is not checked, because the first load succeeds in only one of the cases.
        library.load(c.first);
        // With no callback to convert patches, the instruments must be added all the same.
        ASSERT_TRUE(library.addSynthInstruments({}));
        EXPECT_FALSE(library.load(c.again));
        ASSERT_TRUE(library.addSynthInstruments({}));
        EXPECT_STREQ(library.at(0).label, "M1");
        EXPECT_STREQ(library.at(10).label, "00");
        EXPECT_STREQ(library.at(44).label, "GY");
        EXPECT_EQ(library.findUnused(0), 45) << "the 45 added instruments, once";
        EXPECT_TRUE(library.sample(1)->isDefault()) << "no sound is left of the first load";
    }
}

TEST(Library, AFullBankTakesNoSynthesizerInstruments) {
    DUVorudLibrary library;
    // A label alone is enough to make a slot count as taken.
    for (int i = 0; i < library.instrumentCount(); ++i) std::memcpy(library.instrumentAt(i)->label, "Xx", 3);
    int calls = 0;
    EXPECT_FALSE(library.addSynthInstruments([&](int, int) {
        ++calls;
        return std::string();
    }));
    // Lack of room must show before any patch is converted, so the callback is never reached.
    EXPECT_EQ(calls, 0);
}

TEST(Library, AStopRequestEndsTheLoadersAtTheNextElement) {
    Fixture fixture(6);
    DUVorudLibrary library;
    // The request is made before the loader starts and must still hold when it does. The result is
    // then 0, where a finished run gives 2.
    library.requestStop();
    EXPECT_EQ(DUVorudLibrary::loadSamples(library, fixture.archive, 0, 2), 0);
    EXPECT_EQ(library.samplesLoaded(), 0);
}

}  // namespace
}  // namespace TQ
