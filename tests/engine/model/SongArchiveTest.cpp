/*
 * Exercises saving and loading songs kept as zip archives, where Module.xml holds the current song
 * and a nested Archive.zip collects the documents of earlier saves. A typical test builds an
 * archive in memory, writes it to a private folder, loads or saves it through a TestEngine and
 * reads the result back with the listing and history helpers. History names come from dates, so
 * tests that check them install a fake clock and move it between saves. The SaveFailure fixture
 * repeats a save on a small mounted file system that is full or read-only and expects the earlier
 * song to survive.
 */
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"

#include "SongArchiveTestSupport.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace TQ {
namespace {

using namespace test;

// Global because the archive clock is a plain function pointer, which cannot carry state of its
// own. ClockScope sets the start and a test then moves it by hand to date the next save.
std::time_t fakeNow = 0;
std::time_t fakeClock() { return fakeNow; }

// Keep one alive as long as a test depends on dates. The destructor takes fakeClock out again even
// when an ASSERT leaves the test early, so later tests do not run on a stale fakeNow.
struct ClockScope {
    explicit ClockScope(std::time_t start) {
        fakeNow = start;
        setArchiveClock(fakeClock);
    }
    ~ClockScope() { setArchiveClock(nullptr); }
};

// History names use local time, so the expected name depends on the time zone of the machine and
// has to be computed instead of written out. tm_year counts from 1900 and tm_mon from 0: November
// 2023 arrives as 123 and 10 and is passed on as 2023 and 11.
std::string localHistoryName(std::time_t moment) {
    struct tm t {};
    localtime_r(&moment, &t);
    return historyEntryName(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// Keeps the order of the archive, which the tests compare along with the names. A file that does
// not load is recorded as a failure, but the calling test goes on.
std::vector<std::string> listing(const std::string& path) {
    ZipEntryList list;
    EXPECT_TRUE(ZipEntryList::load(path.c_str(), list)) << path;
    return entryNames(list);
}

// Unpacks Archive.zip into memory and lists that inner archive, so nothing is written to the test
// folder. An archive without a history fails the extraction check, so call this only where a
// history is expected.
std::vector<std::string> historyOf(const std::string& path) {
    FileBuffer archive, history;
    EXPECT_TRUE(archive.load(path.c_str()));
    EXPECT_EQ(archive.extractZipEntry(history, "Archive.zip"), 1);
    ZipEntryList list;
    EXPECT_TRUE(history.listZipEntries(list));
    return entryNames(list);
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Returns what the command prints to standard output. Its exit status and error output are not
// part of the result, and a command that cannot be started gives an empty string.
std::string runCommand(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char piece[4096];
        std::size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, p)) > 0) out.append(piece, n);
        pclose(p);
    }
    return out;
}

// The extension is matched without regard to case, and a song archive may also be called .zip. An
// extension of the other form is not replaced but extended: song.zqu saved as an archive becomes
// song.zqu.zq.
TEST(SongArchive, SaveAddsTheExtensionItNeeds) {
    struct Case {
        const char* path;
        int flags;
        const char* expected;
    } cases[] = {
        {"/x/song", DocumentFlags::kSongArchive, "/x/song.zq"},
        {"/x/song.zq", DocumentFlags::kSongArchive, "/x/song.zq"},
        {"/x/song.ZIP", DocumentFlags::kSongArchive, "/x/song.ZIP"},
        {"/x/song.Zq", DocumentFlags::kSongArchive, "/x/song.Zq"},
        {"/x/song.zqu", DocumentFlags::kSongArchive, "/x/song.zqu.zq"},
        {"/x/song", DocumentFlags::kUsedInstruments, "/x/song.zqu"},
        {"/x/song.ZQU", DocumentFlags::kUsedInstruments, "/x/song.ZQU"},
        {"/x/song.zq", DocumentFlags::kUsedInstruments, "/x/song.zq.zqu"},
    };
    for (const Case& c : cases) EXPECT_EQ(songArchivePath(c.path, c.flags), c.expected) << c.path;
}

// Each save moves the document it finds in the file into the history, so the first save leaves no
// history and the third leaves two entries. The third document itself is the current Module.xml.
TEST(SongArchive, ThreeSavesKeepTwoEarlierVersionsInTheHistory) {
    TestFolder folder;
    MessageLogCapture log;
    TestEngine t;
    const std::string path = folder / "song.zq";
    const std::time_t first = 1700000000;  // even seconds: zip times have two-second steps
    ClockScope clock(first);

    // Save 0 writes tempo 121, save 1 tempo 122 and save 2 tempo 123, one minute apart. The minute
    // gives every document a name of its own, without numbering.
    for (int save = 0; save < 3; ++save) {
        fakeNow = first + 60 * save;
        t.song->tempo = 121 + save;
        ASSERT_TRUE(saveSong(t.engine, (folder / "song").c_str(), DocumentFlags::kSongArchive))
            << (log.lines().empty() ? "" : log.lines().back());
    }
    // The saves were given the path without an extension; the song must remember the one that was
    // really written.
    EXPECT_EQ(t.engine.songPath, path);
    EXPECT_EQ(listing(path), (std::vector<std::string>{"Module.xml", "Archive.zip"}));
    const std::vector<std::string> history = historyOf(path);
    // Newest first: the document of the second save, dated first + 60, stands before that of the
    // first. Names carry the time a document was saved, not the time it was moved into the
    // history.
    EXPECT_EQ(history, (std::vector<std::string>{localHistoryName(first + 60), localHistoryName(first)}));

    // Each history document is the song as that save wrote it.
    FileBuffer archive, nested, older;
    ASSERT_TRUE(archive.load(path.c_str()));
    ASSERT_EQ(archive.extractZipEntry(nested, "Archive.zip"), 1);
    ASSERT_EQ(nested.extractZipEntry(older, localHistoryName(first).c_str()), 1);
    Module back;
    // 2 is the result for a document that was read completely, the same value a full archive load
    // gives.
    EXPECT_EQ(ModuleDocument::readDocument(back, nullptr, older), 2);
    EXPECT_EQ(back.tempo, 121.0);

    // An independent reader agrees.
    if (access("/usr/bin/unzip", X_OK) == 0) {
        const std::string out = runCommand("unzip -l '" + path + "'");
        EXPECT_NE(out.find("Module.xml"), std::string::npos) << out;
        EXPECT_NE(out.find("Archive.zip"), std::string::npos) << out;
        // The -t option makes unzip read every entry and check its checksum, so this covers the
        // stored data as well as the listing.
        EXPECT_NE(runCommand("unzip -tq '" + path + "'").find("No errors"), std::string::npos);
    } else {
        std::printf("unzip is not installed: the listing is checked with the archive's own reader only\n");
    }
    // has() compares the start of a line, so this rules out every captured line that begins with
    // the error prefix.
    EXPECT_FALSE(log.has("ERROR: "));
}

// The history as the archive lists it, each document with the tempo it holds.
std::vector<std::pair<std::string, double>> historyTempos(const std::string& path) {
    // Pairs each name with a tempo because names alone could not show that two versions were
    // swapped or that one was stored twice. The tests give each version a tempo of its own for
    // this purpose.
    std::vector<std::pair<std::string, double>> versions;
    FileBuffer archive, nested;
    EXPECT_TRUE(archive.load(path.c_str()));
    EXPECT_EQ(archive.extractZipEntry(nested, "Archive.zip"), 1);
    for (const std::string& name : historyOf(path)) {
        FileBuffer document;
        EXPECT_EQ(nested.extractZipEntry(document, name.c_str()), 1) << name;
        Module back;
        EXPECT_EQ(ModuleDocument::readDocument(back, nullptr, document), 2) << name;
        versions.emplace_back(name, back.tempo);
    }
    return versions;
}

// The same name with the number of a later version in the same two seconds of a zip date.
std::string numbered(const std::string& name, int number) {
    // The last four characters are taken as the extension, so the number lands before it:
    // Module_2019-01-01_10h00m00.xml with 2 becomes Module_2019-01-01_10h00m00_2.xml.
    return name.substr(0, name.size() - 4) + "_" + std::to_string(number) + name.substr(name.size() - 4);
}

// Zip dates have two-second steps, so quick saves date their documents alike: each keeps its
// version all the same, the newest first as the history lists every version.
TEST(SongArchive, SavesWithinOneSecondKeepEveryVersion) {
    TestFolder folder;
    MessageLogCapture log;
    TestEngine t;
    const std::string path = folder / "song.zq";
    const std::time_t moment = 1700000000;
    ClockScope clock(moment);
    // The clock stands still here, so all four documents carry the same date and would claim the
    // same history name.
    for (int save = 0; save < 4; ++save) {
        t.song->tempo = 121 + save;
        ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive));
    }
    const std::string name = localHistoryName(moment);
    using Versions = std::vector<std::pair<std::string, double>>;
    // The second save moves tempo 121 into the history under the plain name, the third adds 122 as
    // _2 and the fourth adds 123 as _3. Numbers therefore start at 2 and the highest one is the
    // newest. Tempo 124 is still the current document.
    EXPECT_EQ(historyTempos(path), (Versions{{numbered(name, 3), 123.0}, {numbered(name, 2), 122.0}, {name, 121.0}}));

    // The song itself is the last save's, and an archive with numbered versions loads as any.
    TestEngine back;
    ASSERT_EQ(loadSong(back.engine, path.c_str()), 2);
    EXPECT_EQ(back.song->tempo, 124.0);
    EXPECT_FALSE(log.has("ERROR: "));
    EXPECT_FALSE(log.has("WARNING: "));
}

// Archives written before versions were numbered: a document dated like the newest history
// entry, and a loose history document whose name the history already has. Both versions of each
// name stay.
TEST(SongArchive, AnArchiveOfTheOlderFormKeepsEveryVersionOfAName) {
    TestFolder folder;
    MessageLogCapture log;
    const std::string path = folder / "song.zq";
    // The outer archive is dated with saved, so its Module.xml will ask for the name newest, which
    // the history already gives to the document with tempo 90.
    const std::time_t saved = 1600000000, earlier = saved - 3600;
    const std::string newest = localHistoryName(saved), older = localHistoryName(earlier);
    const std::string loose = "Module_2019-01-01_10h00m00.xml";
    const std::string history =
        zipOf({{newest, bareDocument(90)}, {older, bareDocument(80)}, {loose, bareDocument(60)}});
    // Two clashes are set up at once: Module.xml with tempo 95 against newest, and the loose
    // document with tempo 70 against the history entry of the same name with tempo 60.
    const std::string bytes =
        zipOf({{"Module.xml", bareDocument(95)}, {loose, bareDocument(70)}, {"Archive.zip", history}}, saved);
    ASSERT_TRUE(writeFile(path, bytes));

    TestEngine t;
    ASSERT_EQ(loadSong(t.engine, path.c_str()), 2);
    EXPECT_EQ(t.song->tempo, 95.0);
    ClockScope clock(saved + 60);
    ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive));
    using Versions = std::vector<std::pair<std::string, double>>;
    // In both clashes the entry already in the history keeps the plain name and the newcomer takes
    // _2. The former Module.xml goes to the front as the newest version, while the loose document
    // lands behind its namesake at the end. The order is part of the check.
    const Versions expected = {
        {numbered(newest, 2), 95.0}, {newest, 90.0}, {older, 80.0}, {loose, 60.0}, {numbered(loose, 2), 70.0}};
    EXPECT_EQ(historyTempos(path), expected);
    EXPECT_FALSE(log.has("ERROR: "));
}

TEST(SongArchive, CarriesHandAddedFilesButNotDocumentsOrOldSampleEntries) {
    TestFolder folder;
    MessageLogCapture log;
    TestEngine t;
    const std::string path = folder / "song.zq";
    // An archive made by hand: a document with one sample element, its audio entry, a note,
    // a loose history document and another file.
    const std::string document =
        "<module version=\"1.000000\" tempo=\"99.000000\">\n"
        " <sample index=\"4\" name=\"x\">\n </sample>\n</module>\n";
    // Sample 004.flac belongs to the sample element with index 4, so it counts as song data and
    // not as a file someone added. The loose history document is spelled with a small m and a
    // capital XML to show that it is recognised regardless of case.
    ASSERT_TRUE(writeFile(path, zipOf({{"Module.xml", document},
                                       {"Sample 004.flac", "not audio"},
                                       {"notes.txt", "my notes"},
                                       {"module_2019-01-01_10h00m00.XML", bareDocument(80)},
                                       {"video.obj", "detections"}},
                                      1600000000)));
    ClockScope clock(1700000000);
    // The song in t was not loaded from this archive. What survives is therefore carried over from
    // the file on disk, not from the song in memory.
    ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive));
    // The new document comes first, the carried files follow in their old order and the history
    // closes the archive. The loose history document is gone from this level because it moved into
    // Archive.zip.
    EXPECT_EQ(listing(path), (std::vector<std::string>{"Module.xml", "notes.txt", "video.obj", "Archive.zip"}));
    const std::vector<std::string> history = historyOf(path);
    EXPECT_TRUE(contains(history, "module_2019-01-01_10h00m00.XML"));
    // The replaced Module.xml is filed under the date of its zip entry, 1600000000, not under the
    // time of this save.
    EXPECT_TRUE(contains(history, localHistoryName(1600000000)));

    // Later saves keep the files, and the history grows.
    fakeNow += 10;
    ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive));
    EXPECT_EQ(listing(path), (std::vector<std::string>{"Module.xml", "notes.txt", "video.obj", "Archive.zip"}));
    // The three are the loose document, the handmade Module.xml and the document of the first
    // save.
    EXPECT_EQ(historyOf(path).size(), 3u);
    FileBuffer archive, note;
    ASSERT_TRUE(archive.load(path.c_str()));
    ASSERT_EQ(archive.extractZipEntry(note, "notes.txt"), 1);
    EXPECT_EQ(std::string(note.data, note.size), "my notes");
}

TEST(SongArchive, AFileThatIsNoArchiveIsReplacedWithAWarning) {
    TestFolder folder;
    MessageLogCapture log;
    TestEngine t;
    const std::string path = folder / "song.zq";
    ASSERT_TRUE(writeFile(path, "plain text"));
    ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive));
    EXPECT_TRUE(log.has("WARNING: "));
    // There is no Archive.zip, since the replaced file held no document that could go into a
    // history.
    EXPECT_EQ(listing(path), (std::vector<std::string>{"Module.xml"}));
}

TEST(SongArchive, ADamagedEntryOfThePreviousArchiveIsLeftOutWithAWarning) {
    TestFolder folder;
    MessageLogCapture log;
    TestEngine t;
    const std::string path = folder / "song.zq";
    std::string bytes = zipOf({{"Module.xml", bareDocument()}, {"broken.txt", "lost"}, {"notes.txt", "kept"}});
    // A zip entry starts with the signature PK 03 04. The first one is at offset 0, so searching
    // from offset 4 finds the header of the second entry, broken.txt.
    const std::size_t second = bytes.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    // Only the local header is spoiled. The central directory at the end of the zip still lists
    // broken.txt, so the save meets the entry and fails when it reads it, while notes.txt after it
    // stays readable.
    bytes[second + 3] = 0x05;  // its local header no longer reads
    ASSERT_TRUE(writeFile(path, bytes));
    ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive));
    EXPECT_TRUE(log.has("WARNING: \"broken.txt\" of the previous archive is damaged"));
    EXPECT_EQ(listing(path), (std::vector<std::string>{"Module.xml", "notes.txt", "Archive.zip"}));
}

TEST(SongArchive, UserSamplesRoundTripAndDeletedOnesStayDeleted) {
    TestFolder folder;
    MessageLogCapture log;
    TestEngine t;
    const std::string path = folder / "song.zq";
    const std::string kick = wavImage(300, 5), snare = wavImage(200, 9);
    // No sample element claims these two WAV entries, so loading makes a user sample instrument
    // out of each.
    ASSERT_TRUE(writeFile(path, zipOf({{"Module.xml", bareDocument()}, {"kick$K.wav", kick}, {"snare.wav", snare}})));

    ASSERT_EQ(loadSong(t.engine, path.c_str()), 2);
    DUVorudInstruments& bank = t.song->instruments;
    const int kickNumber = bank.findLinkedByName("kick$K.wav");
    const int snareNumber = bank.findLinkedByName("snare.wav");
    ASSERT_GE(kickNumber, 0);
    ASSERT_GE(snareNumber, 0);
    // The label is taken from the $K in the file name. The snare has no such mark in its name and
    // is given $1.
    EXPECT_EQ(std::string(bank.at(kickNumber).label, 2), "$K");
    EXPECT_EQ(std::string(bank.at(snareNumber).label, 2), "$1");
    EXPECT_EQ(bank.at(kickNumber).category, "User Samples");
    std::vector<int> loaded;
    bank.collectSamples(kickNumber, loaded);
    ASSERT_EQ(loaded.size(), 1u);
    // Remembered as loaded, so that the comparison after the round trip is between two loads and
    // does not rest on the 300 frames of the source image.
    const std::int32_t frames = bank.sample(loaded[0])->audio.frames;

    ClockScope clock(1700000000);
    ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive));
    // User samples keep their own file names and stand before the document, unlike carried files,
    // which come after it.
    EXPECT_EQ(listing(path), (std::vector<std::string>{"kick$K.wav", "snare.wav", "Module.xml", "Archive.zip"}));

    TestEngine second;
    ASSERT_EQ(loadSong(second.engine, path.c_str()), 2);
    DUVorudInstruments& back = second.song->instruments;
    const int kickBack = back.findLinkedByName("kick$K.wav");
    ASSERT_GE(kickBack, 0);
    EXPECT_EQ(std::string(back.at(kickBack).label, 2), "$K");
    std::vector<int> samples;
    back.collectSamples(kickBack, samples);
    ASSERT_EQ(samples.size(), 1u);
    const SampleData& audio = back.sample(samples[0])->audio;
    EXPECT_EQ(audio.frames, frames);
    EXPECT_EQ(audio.filename, "kick$K.wav");
    ASSERT_GE(back.findLinkedByName("snare.wav"), 0);

    // Deleting the snare instrument deletes its audio from the next archive.
    back.instrumentAt(back.findLinkedByName("snare.wav"))->reset();
    second.engine.module = second.song.get();
    fakeNow += 10;
    ASSERT_TRUE(saveSong(second.engine, path.c_str(), DocumentFlags::kSongArchive));
    // The archive being replaced still contains snare.wav. It must not be mistaken for a
    // hand-added file and carried over, or the deleted instrument would return with the next load.
    EXPECT_FALSE(contains(listing(path), "snare.wav"));
    TestEngine third;
    ASSERT_EQ(loadSong(third.engine, path.c_str()), 2);
    EXPECT_LT(third.song->instruments.findLinkedByName("snare.wav"), 0);
    EXPECT_GE(third.song->instruments.findLinkedByName("kick$K.wav"), 0);
    EXPECT_FALSE(log.has("ERROR: "));
}

TEST(SongArchive, SampleElementsOwnTheirAudioEntries) {
    TestEngine t;
    const std::string document =
        "<module version=\"1.000000\">\n <sample index=\"3\" name=\"pad\" defaultVolume=\"40\">\n </sample>\n</module>\n";
    // The number in the entry name is the index of the element: index 3 goes with Sample 003. The
    // audio may be a WAV here, although saving writes such samples as FLAC.
    FileBuffer archive = bufferHolding(zipOf({{"Module.xml", document}, {"Sample 003.wav", wavImage(50)}}));
    ASSERT_EQ(loadSongArchive(t.engine, archive), 2);
    // The bank numbers samples from 1 and the document from 0, hence the added one.
    const DUVorudSample* sample = t.song->instruments.sample(3 + 1);  // slot index 3
    ASSERT_NE(sample, nullptr);
    EXPECT_GT(sample->audio.frames, 0);
    EXPECT_EQ(sample->defaultVolume, 40);  // the element's settings stay
    EXPECT_EQ(sample->name, "pad");
    // ... and the entry is no instrument of its own.
    for (int i = 0; i < t.song->instruments.instrumentCount(); ++i) EXPECT_NE(t.song->instruments.at(i).label[0], '$');
}

TEST(SongArchive, UsedInstrumentsFormKeepsNoHistory) {
    TestFolder folder;
    MessageLogCapture log;
    TestEngine t;
    const std::string path = folder / "export.zqu";
    // An earlier export is already there with a file added to it. Neither its document nor
    // notes.txt may reach the new export, in contrast to a save as a song archive.
    ASSERT_TRUE(writeFile(path, zipOf({{"Module.xml", bareDocument()}, {"notes.txt", "x"}})));
    ASSERT_TRUE(saveSong(t.engine, (folder / "export").c_str(), DocumentFlags::kUsedInstruments));
    EXPECT_EQ(listing(path), (std::vector<std::string>{"Module.xml"}));
    EXPECT_EQ(t.engine.songPath, "");  // an export does not rename the song
    TestEngine back;
    EXPECT_EQ(loadSongArchiveFile(back.engine, path.c_str()), 2);
}

TEST(SongArchive, ASampleThatCannotBeStoredFailsTheSave) {
    TestFolder folder;
    MessageLogCapture log;
    TestEngine t;
    const std::string path = folder / "song.zq";
    ASSERT_TRUE(writeFile(path, zipOf({{"Module.xml", bareDocument(111)}, {"kick.wav", wavImage(100)}})));
    ASSERT_EQ(loadSong(t.engine, path.c_str()), 2);
    // No folder for temporary files anywhere: the sound cannot be written.
    const char* tmp = std::getenv("TMPDIR");
    // Copied before setenv runs, because the pointer from getenv may stop being valid once the
    // environment changes.
    const std::string oldTmp = tmp ? tmp : "";
    // song.zq is a regular file, so no folder can exist below it. That makes both locations
    // unusable whatever rights the test runs with, which removing write permission would not do
    // for root.
    setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
    setenv("TMPDIR", (path + "/tmp").c_str(), 1);
    t.song->tempo = 150;
    EXPECT_FALSE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive));
    // Restored before the reload below, which needs a usable environment again. An unset variable
    // is unset again and not left empty.
    if (tmp) setenv("TMPDIR", oldTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    setenv("XDG_DATA_HOME", folder.data.c_str(), 1);
    EXPECT_TRUE(log.has("ERROR: Cannot save")) << (log.lines().empty() ? "" : log.lines().back());
    TestEngine back;
    ASSERT_EQ(loadSong(back.engine, path.c_str()), 2);
    // Tempo 111 is the version on disk before the failed save; 150 would mean that the save had
    // replaced the archive without its sample.
    EXPECT_EQ(back.song->tempo, 111.0);
    EXPECT_GE(back.song->instruments.findLinkedByName("kick.wav"), 0);
    // The option -A also lists names that start with a dot, so a hidden leftover would show up
    // too.
    EXPECT_EQ(runCommand("ls -A '" + folder.path + "'"), "data\nsong.zq\n");  // no temporary file left
}

// Instruments of the song's own (not made for audio files) keep their samples through the
// sample elements and their FLAC entries.
TEST(SongArchive, OwnInstrumentSamplesTravelAsSampleEntries) {
    TestFolder folder;
    MessageLogCapture log;
    TestEngine t;
    Instrument& lead = *t.song->instruments.instrumentAt(0);  // plays sample 1 on every key
    lead.name = "lead";
    // Three bytes take the two letters and the closing zero.
    std::memcpy(lead.label, "Zq", 3);
    FileBuffer image = bufferHolding(wavImage(64, 3));
    DUVorudSample& sample = *t.song->instruments.sample(1);
    ASSERT_EQ(sample.loadFromMemory(image), DUVorudSample::kLoaded);
    sample.defaultVolume = 50;
    // This export form is about the instruments a song uses, so a channel has to use one before
    // the save.
    t.song->channels[0].instrument = 1;

    const std::string path = folder / "export.zqu";
    ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kUsedInstruments))
        << (log.lines().empty() ? "" : log.lines().back());
    // Sample 1 of the bank is stored under index 0, hence Sample 000. It is written as a FLAC
    // entry although it was loaded from a WAV image.
    EXPECT_EQ(listing(path), (std::vector<std::string>{"Sample 000.flac", "Module.xml"}));

    TestEngine back;
    ASSERT_EQ(loadSong(back.engine, path.c_str()), 2);
    const DUVorudSample& read = *back.song->instruments.sample(1);
    EXPECT_EQ(read.defaultVolume, 50);
    ASSERT_EQ(read.audio.frames, sample.audio.frames);
    // FLAC is lossless, so the 64 values must come back equal and not merely close. The check on
    // the frame count above keeps this loop within the audio that was read.
    for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(read.audio.value(0, i), sample.audio.value(0, i)) << i;
    EXPECT_EQ(std::string(back.song->instruments.at(0).label, 2), "Zq");
    // The entry is the sample element's, not an instrument of its own.
    for (int i = 0; i < back.song->instruments.instrumentCount(); ++i)
        EXPECT_NE(back.song->instruments.at(i).label[0], '$') << i;
}

// 2 means the song was loaded, 1 that the document was read but holds no module, and 0 that there
// was no usable document. The name Module.xml is matched with its exact case, and a document that
// breaks off inside a pattern also counts as 0.
TEST(SongArchive, LoadResults) {
    TestFolder folder;
    MessageLogCapture log;
    struct Case {
        const char* name;
        std::string bytes;
        int expected;
    } cases[] = {
        {"not-a-zip.zq", "just text", 0},
        {"no-document.zq", zipOf({{"notes.txt", "x"}}), 0},
        {"lower-case.zq", zipOf({{"module.xml", bareDocument()}}), 0},
        {"no-module.zq", zipOf({{"Module.xml", "<guitars>\n</guitars>\n"}}), 1},
        {"cut-short.zq", zipOf({{"Module.xml", "<module tempo=\"130.000000\">\n <pattern index=\"1\">"}}), 0},
        {"fine.zip", zipOf({{"Module.xml", bareDocument(133)}}), 2},
    };
    // Each case is loaded once from memory and once from a file, with a fresh song each time so
    // that no result leaks into the next.
    for (const Case& c : cases) {
        TestEngine t;
        FileBuffer archive = bufferHolding(c.bytes);
        EXPECT_EQ(loadSongArchive(t.engine, archive), c.expected) << c.name;
        const std::string path = folder / c.name;
        ASSERT_TRUE(writeFile(path, c.bytes));
        TestEngine u;
        EXPECT_EQ(loadSongArchiveFile(u.engine, path.c_str()), c.expected) << c.name;
        // Only a complete load may name the song; after a partial or failed one the path stays
        // empty, so a later save cannot go to a file that was not really opened.
        EXPECT_EQ(u.engine.songPath, c.expected == 2 ? path : "") << c.name;
        // Whatever could be read, the song then plays its first pattern.
        EXPECT_EQ(u.song->orders[0].pattern[0], 0) << c.name;
    }
    // The host has no module here and the target is passed separately. Both temporaries live until
    // the end of the whole expression, so the pointers stay valid during the call.
    EXPECT_EQ(loadSongArchiveFile(*std::make_unique<SongHost>(nullptr), (folder / "missing.zq").c_str(),
                                  std::make_unique<Module>().get()),
              0);
}

TEST(SongArchive, ReadmeIsSavedForTheEditorAndForgottenWithTheNextSong) {
    TestFolder folder;
    TestEngine t;
    FileBuffer with = bufferHolding(zipOf({{"Module.xml", bareDocument()}, {"readme.htm", "<p>hello</p>"}}));
    ASSERT_EQ(loadSongArchive(t.engine, with), 2);
    // The page lies in the data folder, which TestFolder has pointed into the test's own folder
    // through XDG_DATA_HOME.
    const std::string page = folder.data + "/Quorvenda/~tqmotmp.htm";
    FileBuffer shown;
    ASSERT_TRUE(shown.load(page.c_str()));
    EXPECT_EQ(std::string(shown.data, shown.size), "<p>hello</p>");
    FileBuffer without = bufferHolding(zipOf({{"Module.xml", bareDocument()}}));
    ASSERT_EQ(loadSongArchive(t.engine, without), 2);
    // Loading an archive without a readme must remove the old page, or the editor would show the
    // text of the previous song.
    EXPECT_NE(access(page.c_str(), F_OK), 0);
}

// Saves must not follow names planted in the folder, and leave no temporary file behind.
TEST(SongArchive, SaveUsesPrivateTemporaryFiles) {
    TestFolder folder;
    MessageLogCapture log;
    TestEngine t;
    const std::string victim = folder / "victim.txt";
    ASSERT_TRUE(writeFile(victim, "keep me"));
    // Each name becomes a link to victim.txt. A save that opened one of them for writing would go
    // through the link and overwrite the victim, which the later comparison would show.
    for (const char* name : {"~tqmoxml.tmp", "~Module.xml", "~Module.zqu", "~Archive.zip", "~tqmoupd.zip"})
        ASSERT_EQ(symlink(victim.c_str(), (folder / name).c_str()), 0);
    ClockScope clock(1700000000);
    const std::string path = folder / "song.zq";
    ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive));
    fakeNow += 10;
    // The second save finds an archive to replace, so the steps that carry files over and build
    // the history run among the links as well.
    ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive));
    FileBuffer kept;
    ASSERT_TRUE(kept.load(victim.c_str()));
    EXPECT_EQ(std::string(kept.data, kept.size), "keep me");
    // The planted links are filtered out by their first letters; what remains must be the song and
    // the victim alone.
    const std::string left = runCommand("ls -A '" + folder.path + "' | grep -v -e '^~t' -e '^~M' -e '^~A'");
    EXPECT_EQ(left, "song.zq\nvictim.txt\n");
    // The data folder may not exist at all. Its error message is discarded, so a missing folder
    // and an empty one both give an empty string.
    EXPECT_EQ(runCommand("ls -A '" + folder.data + "/Quorvenda' 2>/dev/null"), "");
}

// A file system that is full or read-only: the save fails with a message and the song that was
// there still loads.
class SaveFailure : public ::testing::Test {
protected:
    void SetUp() override {
        mountPoint_ = folder_ / "mnt";
        ASSERT_EQ(mkdir(mountPoint_.c_str(), 0755), 0);
        // Mounting needs privileges that many machines do not grant, so a refusal skips the test
        // instead of failing it. The small size lets the full disk case fill up quickly.
        if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                         << "): the full and read-only file system cases are skipped";
        mounted_ = true;
    }
    void TearDown() override {
        // Has to happen before folder_ is destroyed, because rm cannot remove a directory that is
        // still a mount point. MNT_DETACH lets the unmount succeed even if something there is
        // still in use.
        if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
    }

    // Leaves tempo 111 on disk and tempo 150 in memory, so a reload tells which version the file
    // holds. The 40 labels of 200 characters add 8000 characters to the next document, which makes
    // it clearly larger than the first.
    void saveFirstVersion() {
        t_.song->tempo = 111;
        ASSERT_TRUE(saveSong(t_.engine, path().c_str(), DocumentFlags::kSongArchive));
        t_.song->tempo = 150;
        for (int p = 0; p < 40; ++p) t_.song->patterns[p]->label = std::string(200, 'a' + p % 26);
    }
    // Clears the log first so that the error message must come from this save. The reload uses a
    // fresh engine, since t_ already holds the changed song.
    void expectFailureKeepsFirstVersion() {
        log_.clear();
        EXPECT_FALSE(saveSong(t_.engine, path().c_str(), DocumentFlags::kSongArchive));
        EXPECT_TRUE(log_.has("ERROR: Cannot save")) << (log_.lines().empty() ? "no message" : log_.lines().back());
        TestEngine back;
        EXPECT_EQ(loadSongArchiveFile(back.engine, path().c_str()), 2);
        EXPECT_EQ(back.song->tempo, 111.0);
    }
    std::string path() const { return mountPoint_ + "/song.zq"; }

    // Declared first so that XDG_DATA_HOME is redirected before the other members are built and
    // restored only after they are gone.
    TestFolder folder_;
    MessageLogCapture log_;
    TestEngine t_;
    std::string mountPoint_;
    // TearDown also runs after a skipped SetUp, when there is nothing to unmount.
    bool mounted_ = false;
};

TEST_F(SaveFailure, FullFileSystem) {
    saveFirstVersion();
    // Fill what is left.
    std::FILE* filler = std::fopen((mountPoint_ + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'x');
    // The flush after each block matters: fwrite alone may report success while the data still
    // sits in the stdio buffer. The loop ends at the first block the file system refuses.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    expectFailureKeepsFirstVersion();
    // The failed save must clean up its partial output, which on a full disk would also keep
    // holding the space.
    EXPECT_EQ(runCommand("ls -A '" + mountPoint_ + "'"), "filler\nsong.zq\n");
}

TEST_F(SaveFailure, ReadOnlyFileSystem) {
    saveFirstVersion();
    // The first version has to be written before this point. Remounting switches the same tmpfs to
    // read-only and keeps its contents, so the reload still finds song.zq.
    ASSERT_EQ(mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    expectFailureKeepsFirstVersion();
}

}  // namespace
}  // namespace TQ
