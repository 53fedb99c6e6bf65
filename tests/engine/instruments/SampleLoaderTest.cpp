/*
 * Checks how files become samples and how names and archive contents are sorted into kinds. Most
 * inputs are built on the spot in a scratch folder: WAV images from a builder, archives from a
 * list of entry names, a FLAC file from a decoded WAV. The first tests pin down loop points,
 * pitch, rate and the result code for each sort of file. The later ones put FIFOs, device links
 * and folders where a sample, an archive or an SFZ text is expected. Calls that could block there
 * run through boundedly, which turns an endless wait into a test failure.
 */
#include "engine/instruments/FileKinds.h"
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Instruments.h"
#include "engine/instruments/Sample.h"
#include "engine/instruments/SampleData.h"
#include "engine/io/ZipEntryList.h"
#include "tests/engine/instruments/AudioTestSupport.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace TQ {
namespace {

using test::ScratchFolder;
using test::WavBuilder;

// Two channels of two bytes make the 4 bytes per frame declared for the data chunk. The builder is
// returned unclosed so that a test can add further chunks before close(). Values rise by 7 and
// stay within 16 bits up to 2341 frames.
WavBuilder stereo16(int frames) {
    WavBuilder w;
    w.header(1, 2, 44100, 16).chunk("data", std::uint32_t(frames * 4));
    for (int i = 0; i < frames * 2; ++i) w.sample(i * 7, 2);
    return w;
}

// Each entry holds the same four bytes, so whatever kind is found can only come from the archive's
// extension and its entry names.
void makeZip(const std::string& path, const std::vector<const char*>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const char* name : entries) {
        ASSERT_EQ(zipOpenNewFileInZip64(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0), ZIP_OK);
        zipWriteInFileInZip(zip, "<x/>", 4);
        zipCloseFileInZip(zip);
    }
    // Closing writes the central directory, without which no reader can list the entries.
    zipClose(zip, nullptr);
}

TEST(SampleLoader, WavSamplerChunkSetsPitchAndLoopInFrames) {
    ScratchFolder folder("LoaderSmpl");
    WavBuilder w = stereo16(1200);
    // The chunk is 36 bytes of fixed fields, the nine words of the next line, plus 24 bytes for
    // one loop. In those nine, the third word is the sample period in nanoseconds, the fourth the
    // unity note and the eighth the number of loops.
    w.chunk("smpl", 36 + 24);
    w.u32(0).u32(0).u32(22675).u32(48).u32(0).u32(0).u32(0).u32(1).u32(0);
    // Loop positions are frames with the end inclusive (a loop over frames 100..999).
    w.u32(0).u32(0).u32(100).u32(999).u32(0).u32(0);
    // The upper-case extension must still be taken as WAV, and the sample's name keeps the
    // spelling of the file.
    std::string path = folder.file("Loop.WAV");
    test::writeFile(path, w.close().bytes);
    DUVorudSample s(5);
    ASSERT_EQ(s.loadFile(path.c_str()), DUVorudSample::kLoaded);
    EXPECT_EQ(s.audio.speed, 44100);  // 1e9 / 22675 = 44101 is within 9 of the format's rate
    EXPECT_EQ(s.audio.pitch, 48);
    EXPECT_EQ(s.loop.type, 1);
    EXPECT_EQ(s.loop.begin, 100);
    // The file's inclusive end 999 becomes the exclusive end 1000.
    EXPECT_EQ(s.loop.end, 1000);
    EXPECT_EQ(s.loop.endPosition.frame, 1000);
    EXPECT_EQ(s.sustain.type, 0);
    // An unused region still spans the sound: 1200 frames and the closing silent one.
    EXPECT_EQ(s.sustain.end, 1201);
    EXPECT_EQ(s.name, "Loop.WAV");
    EXPECT_EQ(s.index, 5);

    // A period far from the format's rate wins; a ping-pong loop type maps to 2.
    WavBuilder v = stereo16(10);
    v.chunk("smpl", 36 + 24);
    // A period of 31250 ns gives 1e9 / 31250 = 32000, too far from 44100 to be a rounding of it.
    v.u32(0).u32(0).u32(31250).u32(130).u32(0).u32(0).u32(0).u32(1).u32(0);
    v.u32(0).u32(1).u32(2).u32(5).u32(0).u32(0);
    test::writeFile(path, v.close().bytes);
    // The same sample object is loaded again, so the pitch of 60 also shows that the 48 of the
    // first file does not linger.
    ASSERT_EQ(s.loadWavFile(path.c_str()), DUVorudSample::kLoaded);
    EXPECT_EQ(s.audio.speed, 32000);
    EXPECT_EQ(s.audio.pitch, 60);  // unity note 130 is no note
    EXPECT_EQ(s.loop.type, 2);
    EXPECT_EQ(s.loop.begin, 2);
    EXPECT_EQ(s.loop.end, 6);
}

TEST(SampleLoader, WavWithoutSamplerChunkLoopsEndAtTheLastFrame) {
    ScratchFolder folder("LoaderPlain");
    std::string path = folder.file("plain.wav");
    test::writeFile(path, stereo16(50).close().bytes);
    DUVorudSample s;
    ASSERT_EQ(s.loadFile(path.c_str()), DUVorudSample::kLoaded);
    // Without a sampler chunk both regions are off, yet their ends are set to the whole length: 50
    // frames plus the silent one.
    EXPECT_EQ(s.loop.type, 0);
    EXPECT_EQ(s.loop.end, 51);
    EXPECT_EQ(s.sustain.end, 51);
}

TEST(SampleLoader, ResultsForEveryKindOfFile) {
    ScratchFolder folder("LoaderKinds");
    WavBuilder four;
    // Four channels of two bytes make 8 bytes a frame, so the 16 bytes are two whole frames and
    // only the channel count stands in the way.
    four.header(1, 4, 8000, 16).chunk("data", 16).u32(0).u32(0).u32(0).u32(0);
    test::writeFile(folder.file("four.wav"), four.close().bytes);
    test::writeFile(folder.file("broken.wav"), {'R', 'I', 'F', 'F', 0, 0});
    test::writeFile(folder.file("notes.txt"), {'h', 'i'});
    SampleData flacSource;
    {
        FileBuffer image;
        stereo16(300).close().into(image);
        ASSERT_TRUE(flacSource.readWav(image, nullptr));
        ASSERT_TRUE(flacSource.saveFlac(folder.file("tone.flac").c_str()));
    }
    makeZip(folder.file("zipped.zqs"), {"Sample.xml"});
    // kRefused stands for a name of no sample kind and for a well-formed WAV with too many
    // channels; kNotRead for a known kind whose file is absent, cut short or not decodable. The
    // two .ogg rows need fixture files from the test data folder.
    const struct {
        std::string path;
        int result;
        std::int32_t frames;
    } cases[] = {
        {folder.file("four.wav"), DUVorudSample::kRefused, 0},
        {folder.file("broken.wav"), DUVorudSample::kNotRead, 0},
        {folder.file("absent.wav"), DUVorudSample::kNotRead, 0},
        {folder.file("notes.txt"), DUVorudSample::kRefused, 0},
        {folder.file("tone.flac"), DUVorudSample::kLoaded, 301},  // 300 frames and the silent one, once
        {std::string(QV_TEST_DATA_DIR) + "/instruments/tone-stereo.ogg", DUVorudSample::kLoaded, 2206},
        {std::string(QV_TEST_DATA_DIR) + "/instruments/tone-3ch.ogg", DUVorudSample::kNotRead, 0},
        {folder.file("zipped.zqs"), DUVorudSample::kNotFound, 0},  // until the song archive joins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        DUVorudSample s;
        EXPECT_EQ(s.loadFile(c.path.c_str()), c.result);
        // A load that fails must leave no frames behind, so the expected count is 0 in those rows.
        EXPECT_EQ(s.audio.frames, c.frames);
        if (c.result == DUVorudSample::kLoaded) {
            EXPECT_EQ(s.loop.end, c.frames);
            EXPECT_FALSE(s.name.empty());
        }
    }
}

TEST(SampleLoader, FromMemoryTakesWavImagesOnly) {
    DUVorudSample s;
    FileBuffer image;
    stereo16(20).close().into(image);
    ASSERT_EQ(s.loadFromMemory(image), DUVorudSample::kLoaded);
    EXPECT_EQ(s.audio.frames, 21);
    // The raw start of the image is kept with the sound, hence the R of RIFF.
    EXPECT_EQ(s.audio.header[0], 'R');
    EXPECT_EQ(s.sustain.end, 21);
    FileBuffer junk;
    junk.allocate(64);
    // Bytes without a WAV signature are refused before any reading.
    EXPECT_EQ(s.loadFromMemory(junk), DUVorudSample::kRefused);
    FileBuffer broken;
    WavBuilder w;
    // A header with no data chunk is recognised as WAV, unlike junk, and fails only when it is
    // read: a different result code.
    w.header(1, 1, 8000, 16).close().into(broken);
    EXPECT_EQ(s.loadFromMemory(broken), DUVorudSample::kNotRead);
}

TEST(FileKinds, ByExtensionAndArchiveContent) {
    ScratchFolder folder("FileKinds");
    // Entry names come in mixed case on purpose, since the lookup must ignore case. The archive
    // deep.zip has its sample.xml inside a folder, where it must not count, and tiny.zip is
    // nothing but the four signature bytes.
    makeZip(folder.file("song.ZQ"), {"Module.xml"});
    makeZip(folder.file("used.zqu"), {"module.xml"});
    makeZip(folder.file("inst.zqi"), {"Instrument.xml", "Sample 001.flac"});
    makeZip(folder.file("deep.zip"), {"folder/sample.xml"});
    makeZip(folder.file("snd.zqs"), {"SAMPLE.XML"});
    makeZip(folder.file("song.zqx"), {"module.xml"});
    test::writeFile(folder.file("tiny.zip"), {'P', 'K', 3, 4});
    const std::string f = folder.path.string() + "/";

    EXPECT_EQ(songFileKind((f + "song.ZQ").c_str()), SongFileKind::archive);
    EXPECT_EQ(moduleFileKind((f + "used.zqu").c_str()), SongFileKind::usedInstruments);
    // The right entry is not enough: the extension .zqx belongs to no module kind, although the
    // file is a proper archive.
    EXPECT_EQ(moduleFileKind((f + "song.zqx").c_str()), SongFileKind::none);
    EXPECT_TRUE(isZipArchive((f + "song.zqx").c_str()));
    EXPECT_FALSE(isZipArchive((f + "tiny.zip").c_str()));
    EXPECT_FALSE(isZipArchive((f + "missing.zip").c_str()));
    EXPECT_EQ(instrumentFileKind((f + "inst.zqi").c_str()), 1);
    // Nor is being an archive enough: this one holds Module.xml, not Instrument.xml.
    EXPECT_EQ(instrumentFileKind((f + "song.ZQ").c_str()), 0);
    EXPECT_EQ(sampleFileKind((f + "snd.zqs").c_str()), 2);
    EXPECT_EQ(sampleFileKind((f + "deep.zip").c_str()), 0);
    EXPECT_TRUE(isDirectory(folder.path.c_str()));
    EXPECT_FALSE(isDirectory((f + "snd.zqs").c_str()));

    ZipEntryList list;
    // load answers a null pointer on failure, so success is tested by pointer; the signature alone
    // in tiny.zip gives null.
    ASSERT_NE(ZipEntryList::load((f + "inst.zqi").c_str(), list), nullptr);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.entries[1].name, "Sample 001.flac");
    EXPECT_EQ(ZipEntryList::load((f + "tiny.zip").c_str(), list), nullptr);

    // None of these paths exists, so the answers come from the name alone. MIDI files are songs
    // but not modules. A preset inside a sound font, "bank.sf2::3", is an instrument while the
    // bare font is not. A "._" name is turned down only after a slash or backslash, so the bare
    // "._kick.wav" still counts as WAV.
    const struct {
        const char* path;
        int instrument, module, song, sample;
    } names[] = {
        {"a.it", 0, 2, 2, 0},          {"a.XM", 0, 4, 4, 0},        {"a.s3m", 0, 3, 3, 0},
        {"a.mod", 0, 5, 5, 0},         {"a.mid", 0, 0, 6, 0},       {"a.SMF", 0, 0, 6, 0},
        {"noextension", 0, 0, 0, 0},   {"a.sfz", 2, 0, 0, 0},       {"bank.sf2::3", 3, 0, 0, 0},
        {"bank.sf2", 0, 0, 0, 0},      {"kick.Wav", 0, 0, 0, 1},    {"folder/._kick.wav", 0, 0, 0, 0},
        {"folder\\._kick.wav", 0, 0, 0, 0}, {"._kick.wav", 0, 0, 0, 1}, {"x/~tqmowav.tmp", 0, 0, 0, 1},
        {"a.flac", 0, 0, 0, 3},        {"a.ogg", 0, 0, 0, 4},       {"a.wave", 0, 0, 0, 0},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.path);
        EXPECT_EQ(instrumentFileKind(n.path), n.instrument);
        EXPECT_EQ(static_cast<int>(moduleFileKind(n.path)), n.module);
        EXPECT_EQ(static_cast<int>(songFileKind(n.path)), n.song);
        EXPECT_EQ(sampleFileKind(n.path), n.sample);
    }
    // The reverse of the table above: the bare font is a sound font file, a preset path into it is
    // not.
    EXPECT_TRUE(isSoundFontFile("bank.SF2"));
    EXPECT_FALSE(isSoundFontFile("bank.sf2::3"));
    EXPECT_TRUE(isPlaylistFile("list.mpl"));
    EXPECT_FALSE(isPlaylistFile("list.mp"));
}

// Sample files that are no regular files: a FIFO, a device or a folder in a sample's place,
// whatever its name, is refused at once by the file box's loader, the decoders and the SFZ
// importer (the loader and the importer say why), never waited on; an SFZ text too large for one
// is refused too.

namespace fs = std::filesystem;

// Runs `read` on a thread of its own and answers its result. A reader still busy after ten
// seconds is taken as waiting on a FIFO of `folder`: each is opened and closed by a writer, which
// lets the reader go on, and the test fails.
template <typename Result>
Result boundedly(const fs::path& folder, const std::function<Result()>& read) {
    // The async policy is needed: a deferred task would never report ready and the loop would not
    // end. The future also waits for its thread when destroyed, so a blocked reader cannot simply
    // be left behind and has to be released.
    auto outcome = std::async(std::launch::async, read);
    // Each round waits ten seconds and then goes through all FIFOs again, because a released
    // reader may block on the next one. The failure is recorded in the first round only.
    for (int tries = 0; outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready; ++tries) {
        if (tries == 0) ADD_FAILURE() << "the reader waited on a FIFO";
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (!entry.is_fifo()) continue;
            // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody reads it, so
            // the rescue itself cannot hang. Where a reader waits, the open lets it through and
            // the close gives it end of file.
            const int writer = open(entry.path().c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
    }
    // Also passes on an exception thrown by the reader.
    return outcome.get();
}

bool mentions(const test::MessageCollector& messages, const char* prefix, const std::string& text) {
    // Prefix and text must occur in the same message. Searching backwards from position 0 can
    // match only at the very start of the line.
    for (const std::string& line : messages.lines)
        if (line.rfind(prefix, 0) == 0 && line.find(text) != std::string::npos) return true;
    return false;
}

// A folder holding, under each name a sample file may have, a FIFO, a link to a device and a
// folder; and one true WAV file.
struct HostileFolder {
    // The folder takes the name of the running test, which keeps the tests' folders apart. There
    // is no current test outside a test body, so the object must be created inside one.
    HostileFolder() : folder(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        for (const char* name : {"fifo.wav", "fifo.flac", "fifo.ogg", "fifo.zip"})
            EXPECT_EQ(mkfifo(folder.file(name).c_str(), 0600), 0) << name;
        // Unlike a FIFO, the null device opens without waiting and reads as empty; it has to be
        // turned away for what it is, not for blocking.
        for (const char* name : {"null.wav", "null.flac", "null.ogg"})
            fs::create_symlink("/dev/null", folder.file(name));
        for (const char* name : {"folder.flac", "folder.ogg"}) fs::create_directory(folder.file(name));
        test::WavBuilder w;
        // One channel of two bytes: 200 bytes for the 100 samples that follow.
        w.header(1, 1, 22050, 16).chunk("data", 200);
        for (int i = 0; i < 100; ++i) w.sample(i, 2);
        test::writeFile(folder.file("a.wav"), w.close().bytes);
    }
    // Must match the names made in the constructor; a.wav is left out because it is the one that
    // should load.
    static std::vector<const char*> hostileNames() {
        return {"fifo.wav",  "fifo.flac", "fifo.ogg",    "fifo.zip",  "null.wav",
                "null.flac", "null.ogg",  "folder.flac", "folder.ogg"};
    }
    test::ScratchFolder folder;
};

TEST(HostileSampleFile, TheLoaderRefusesWhatIsNoRegularFileAtOnceAndSaysWhy) {
    HostileFolder h;
    for (const char* name : HostileFolder::hostileNames()) {
        SCOPED_TRACE(name);
        // A new collector for each name, so the message found belongs to this load.
        test::MessageCollector messages;
        const std::string path = h.folder.file(name);
        auto sample = std::make_unique<DUVorudSample>(1);
        const int result = boundedly<int>(h.folder.path, [&] { return sample->loadFile(path.c_str()); });
        EXPECT_EQ(result, DUVorudSample::kNotRead);
        EXPECT_TRUE(mentions(messages, "ERROR: ", "not a regular file"));
        // The refusal must leave the sample as it was created.
        EXPECT_TRUE(sample->isDefault());
    }
    // The counter-check: a true WAV in the same folder loads, so the refusals come from the kind
    // of file and not from the folder.
    auto sample = std::make_unique<DUVorudSample>(1);
    EXPECT_EQ(sample->loadFile(h.folder.file("a.wav").c_str()), DUVorudSample::kLoaded);
}

TEST(HostileSampleFile, TheDecodersRefuseWhatIsNoRegularFileAtOnce) {
    HostileFolder h;
    const struct {
        const char* name;
        // A member pointer lets one loop drive both decoders. Each gets all the names, whatever
        // their extension, because a decoder called directly has no name check in front of it.
        bool (SampleData::*read)(const char*);
    } readers[] = {{"FLAC", &SampleData::readFlacFile}, {"Ogg", &SampleData::readOggFile}};
    for (const auto& reader : readers) {
        for (const char* name : HostileFolder::hostileNames()) {
            SCOPED_TRACE(std::string(reader.name) + " " + name);
            const std::string path = h.folder.file(name);
            SampleData audio;
            EXPECT_FALSE(boundedly<bool>(h.folder.path, [&] { return (audio.*reader.read)(path.c_str()); }));
            EXPECT_EQ(audio.frames, 0);
        }
    }
}

TEST(HostileSampleFile, AnSfzRegionOfSuchASampleIsLeftOutWithItsReason) {
    HostileFolder h;
    std::string text;
    int key = 0;
    for (const char* name : HostileFolder::hostileNames()) {
        // The importer reads samples named ".wav" and ".ogg".
        const std::string n = name;
        // Five names pass this filter: fifo.wav, fifo.ogg, null.wav, null.ogg and folder.ogg. They
        // take keys 1 to 5, well clear of key 100 for the good sample.
        if (n.ends_with(".wav") || n.ends_with(".ogg"))
            text += "<region> sample=" + n + " key=" + std::to_string(++key) + "\n";
    }
    text += "<region> sample=a.wav key=100\n";
    const std::string path = h.folder.file("hostile.sfz");
    test::writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    test::MessageCollector messages;
    auto bank = std::make_unique<DUVorudInstruments>(99, 2000);
    auto target = std::make_unique<Instrument>(0);
    // The import still answers 2 although five regions drop out; a text that cannot be read at all
    // gives 3, as the last test shows.
    EXPECT_EQ(boundedly<int>(h.folder.path, [&] { return target->importFile(path.c_str(), *bank, 0); }), 2);
    // Instrument 0 in a cell means that no sample was assigned to the key. The one good region
    // gets the bank's first slot.
    for (int k = 1; k <= key; ++k) EXPECT_EQ(target->keymap.findCell(k)->instrument, 0) << k;
    EXPECT_EQ(target->keymap.findCell(100)->instrument, 1);
    int reasons = 0;
    // Each match adds 1, so the total must equal the number of bad regions: one warning for each,
    // no more and no fewer.
    for (const std::string& line : messages.lines)
        reasons += line.rfind("WARNING: ", 0) == 0 && line.find("not a regular file") != std::string::npos;
    EXPECT_EQ(reasons, key);
}

TEST(HostileSampleFile, AFifoNamedAsAnArchiveHasNoKindAndIsNeverWaitedOn) {
    // A file list asks the kind of every entry it shows; the kinds of archives look inside them.
    test::ScratchFolder folder("fifo-archives");
    for (const char* name : {"fifo.zip", "fifo.zq", "fifo.zqi", "fifo.zqs", "fifo.zqu"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Each of the three functions is asked about each name, so a check absent from just one of
        // them would show up as a wait.
        EXPECT_EQ(boundedly<int>(folder.path, [&] { return sampleFileKind(path.c_str()); }), 0);
        EXPECT_EQ(boundedly<int>(folder.path, [&] { return instrumentFileKind(path.c_str()); }), 0);
        EXPECT_EQ(boundedly<int>(folder.path, [&] { return static_cast<int>(moduleFileKind(path.c_str())); }), 0);
    }
}

TEST(HostileSampleFile, AnSfzTextThatIsNoRegularFileOrTooLargeIsNotRead) {
    HostileFolder h;
    ASSERT_EQ(mkfifo(h.folder.file("fifo.sfz").c_str(), 0600), 0);
    fs::create_directory(h.folder.file("folder.sfz"));
    // Larger than any SFZ text is: a sparse file, which takes no room on the disk.
    const std::string large = h.folder.file("large.sfz");
    // The text begins like a real region, so the file is not turned down for its opening bytes.
    // Growing it to 256 x 2^20 = 268435456 bytes fills the rest with zeros.
    test::writeFile(large, {'<', 'r', 'e', 'g', 'i', 'o', 'n', '>', ' '});
    fs::resize_file(large, std::uintmax_t{256} << 20);
    for (const char* name : {"fifo.sfz", "folder.sfz", "large.sfz"}) {
        SCOPED_TRACE(name);
        test::MessageCollector messages;
        const std::string path = h.folder.file(name);
        auto bank = std::make_unique<DUVorudInstruments>(99, 2000);
        auto target = std::make_unique<Instrument>(0);
        // One answer, 3, for all three cases, with a warning given and the target instrument left
        // at its defaults.
        EXPECT_EQ(boundedly<int>(h.folder.path, [&] { return target->importFile(path.c_str(), *bank, 0); }), 3);
        EXPECT_TRUE(messages.has("WARNING: "));
        EXPECT_TRUE(target->isDefault());
    }
}

}  // namespace
}  // namespace TQ
