// Songs and archives as a hostile or unlucky user hands them over: entry names longer than any
// buffer, indexes at the end of the integer range, FIFOs in a file's place, the litter of a
// killed save, audio of every kind and an entry that states a gigabyte.
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/instruments/SongArchiveParts.h"
#include "engine/model/SongLoader.h"

#include "SongArchiveTestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace TQ {
namespace {

using namespace test;

std::vector<std::string> listing(const std::string& path) {
    ZipEntryList list;
    EXPECT_TRUE(ZipEntryList::load(path.c_str(), list)) << path;
    return entryNames(list);
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string fileBytes(const std::string& path) {
    FileBuffer file;
    EXPECT_TRUE(file.load(path.c_str())) << path;
    return std::string(file.data ? file.data : "", file.size);
}

int warnings(MessageLogCapture& log, const std::string& about) {
    int n = 0;
    for (const std::string& line : log.lines())
        if (line.rfind("WARNING: ", 0) == 0 && line.find(about) != std::string::npos) ++n;
    return n;
}

// Long entry names: 261 bytes fill the old name buffer exactly; 4,000 bytes go far past it.
TEST(HostileArchive, EntryNamesOfAnyLengthLoadSaveOverAndRoundTrip) {
    for (const std::size_t length : {std::size_t{261}, std::size_t{4000}}) {
        TestFolder folder;
        MessageLogCapture log;
        const std::string loose = std::string(length - 4, 'n') + ".txt";
        const std::string older = std::string(length - 4, 'h') + ".xml";
        const std::string sound = std::string(length - 4, 's') + ".wav";
        const std::string history = zipOf({{older, bareDocument(70)}});
        const std::string bytes = zipOf({{"Module.xml", bareDocument(99)},
                                         {loose, "my notes"},
                                         {sound, wavImage(100)},
                                         {"Archive.zip", history}});
        const std::string path = folder / "song.zq";
        ASSERT_TRUE(writeFile(path, bytes));

        ZipEntryList list;
        ASSERT_TRUE(ZipEntryList::load(path.c_str(), list));
        EXPECT_TRUE(contains(entryNames(list), loose)) << length;

        TestEngine t;
        ASSERT_EQ(loadSong(t.engine, path.c_str()), kLoadDone) << length;
        EXPECT_GE(t.song->instruments.findLinkedByName(sound.c_str()), 0) << length;

        // Saved over: the loose file is carried, the old history keeps its long name, and the
        // sound the song holds is stored under its own name.
        ASSERT_TRUE(saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive)) << length;
        const std::vector<std::string> names = listing(path);
        EXPECT_TRUE(contains(names, loose)) << length;
        EXPECT_TRUE(contains(names, sound)) << length;
        FileBuffer archive, kept, nested;
        ASSERT_TRUE(archive.load(path.c_str()));
        ASSERT_EQ(archive.extractZipEntry(kept, loose.c_str()), 1);
        EXPECT_EQ(std::string(kept.data, kept.size), "my notes");
        ASSERT_EQ(archive.extractZipEntry(nested, "Archive.zip"), 1);
        ZipEntryList versions;
        ASSERT_TRUE(nested.listZipEntries(versions));
        EXPECT_TRUE(contains(entryNames(versions), older)) << length;

        // The same archive as a plug-in chunk.
        const std::string saved = fileBytes(path);
        TestEngine chunk;
        EXPECT_EQ(loadSongArchiveBytes(chunk.engine, saved.data(), saved.size()), kLoadDone) << length;
        EXPECT_GE(chunk.song->instruments.findLinkedByName(sound.c_str()), 0) << length;
        EXPECT_FALSE(log.has("ERROR: ")) << length;
    }
}

TEST(HostileArchive, MaximalInstrumentAndSampleIndexesWarnAndAreSkipped) {
    TestFolder folder;
    MessageLogCapture log;
    const std::string document =
        "<module version=\"1.000000\" tempo=\"99.000000\">\n"
        " <instrument index=\"2147483647\" label=\"$Q\" name=\"far\">\n </instrument>\n"
        " <sample index=\"2147483647\" name=\"far\">\n </sample>\n"
        " <instrument index=\"-2147483648\" label=\"$R\" name=\"below\">\n </instrument>\n"
        " <instrument index=\"3\" label=\"$S\" name=\"kept\">\n </instrument>\n"
        "</module>\n";
    const std::string path = folder / "song.zq";
    ASSERT_TRUE(writeFile(path, zipOf({{"Module.xml", document}})));
    TestEngine t;
    EXPECT_EQ(loadSong(t.engine, path.c_str()), kLoadDone);
    EXPECT_EQ(warnings(log, "instrument element with index 2147483647"), 1);
    EXPECT_EQ(warnings(log, "instrument element with index -2147483648"), 1);
    EXPECT_EQ(warnings(log, "sample element with index 2147483647"), 1);
    EXPECT_EQ(t.song->instruments.findByLabel("$Q"), -1);
    EXPECT_EQ(t.song->instruments.findByLabel("$S"), 3);
}

// A FIFO in a song's, a module's or a save target's place: an error line at once, never a
// wait for a writer that does not come.
TEST(HostileArchive, AFifoInAFilesPlaceIsRefusedAtOnce) {
    TestFolder folder;
    struct Case {
        const char* name;
        bool save;
    } cases[] = {{"song.zq", false}, {"module.it", false}, {"tune.mid", false}, {"target.zq", true}};
    for (const Case& c : cases) {
        MessageLogCapture log;
        const std::string path = folder / c.name;
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << c.name;
        TestEngine t;
        auto outcome = std::async(std::launch::async, [&] {
            return c.save ? (saveSong(t.engine, path.c_str(), DocumentFlags::kSongArchive) ? 2 : 0)
                          : loadSong(t.engine, path.c_str());
        });
        if (outcome.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            // Let the blocked reader go, so that the test fails instead of hanging.
            const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
            ADD_FAILURE() << c.name << " waited on the FIFO";
        }
        EXPECT_EQ(outcome.get(), kLoadFailed) << c.name;
        EXPECT_TRUE(log.has("ERROR: ")) << c.name;
        struct stat status;
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << c.name << " was replaced";
    }
}

// What a save killed before its rename leaves: its temporary file beside the target, as large as
// the song. Loading a song from the folder (the program's start-up does) or saving any song into
// it removes the temporaries of every song archive there once they are over a minute old; a
// younger one (a save that may still run), the user's other files and anything that is not a
// regular file of the user's own stay.
TEST(HostileArchive, LoadingOrSavingASongSweepsTheFoldersStaleSongTemporaries) {
    const struct {
        const char* name;
        bool (*run)(SongHost&, const std::string& folder);
    } roads[] = {
        {"a save of the song",
         [](SongHost& engine, const std::string& folder) {
             return saveSong(engine, (folder + "/song.zq").c_str(), DocumentFlags::kSongArchive);
         }},
        {"a load of another song",
         [](SongHost& engine, const std::string& folder) {
             const std::string tune = folder + "/tune.zq";
             return writeFile(tune, zipOf({{"Module.xml", bareDocument()}})) &&
                    loadSong(engine, tune.c_str()) == kLoadDone;
         }},
    };
    for (const auto& road : roads) {
        TestFolder folder;
        MessageLogCapture log;
        TestEngine t;
        const std::vector<std::string> swept = {"~song.zq.a1B2c3", "~other.zq.a1B2c3", "~Other.ZIP.Qq11Ww",
                                                "~used.zqu.Zz99Yy"};
        const std::vector<std::string> young = {"~song.zq.Z9y8X7", "~other.zq.Z9y8X7"};
        const std::vector<std::string> others = {"~notes.txt.a1B2c3", "~other.zq.a1B2c", "~other.zq.a1B2c3.part",
                                                 "other.zq.a1B2c3", "~other.zq.a1-2c3"};
        for (const auto* names : {&swept, &young, &others})
            for (const std::string& name : *names) ASSERT_TRUE(writeFile(folder / name, std::string(4096, 'x')));
        // Not regular files, and another user's file (only root can make one): all old, all kept.
        std::vector<std::string> strangers = {folder / "~folder.zq.a1B2c3", folder / "~link.zq.a1B2c3"};
        ASSERT_EQ(mkdir(strangers[0].c_str(), 0700), 0);
        ASSERT_EQ(symlink("song.zq", strangers[1].c_str()), 0);
        if (geteuid() == 0) {
            strangers.push_back(folder / "~theirs.zq.a1B2c3");
            ASSERT_TRUE(writeFile(strangers.back(), "x"));
            ASSERT_EQ(chown(strangers.back().c_str(), 65534, 65534), 0);
        }

        const struct timespec old[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
        for (const auto* names : {&swept, &others})
            for (const std::string& name : *names) ASSERT_EQ(utimensat(AT_FDCWD, (folder / name).c_str(), old, 0), 0);
        for (const std::string& path : strangers)
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << path;

        ASSERT_TRUE(road.run(t.engine, folder.path)) << road.name;
        for (const std::string& name : swept)
            EXPECT_NE(access((folder / name).c_str(), F_OK), 0) << road.name << ": " << name;
        for (const auto* names : {&young, &others})
            for (const std::string& name : *names)
                EXPECT_EQ(access((folder / name).c_str(), F_OK), 0) << road.name << ": " << name;
        for (const std::string& path : strangers) {
            struct stat status;
            EXPECT_EQ(lstat(path.c_str(), &status), 0) << road.name << ": " << path;
        }
    }
}

// Scratch folders and files carry the pid of the process that made them; what a process that
// is gone left (pid 999999999 is above any pid Linux gives) is swept when the next is made.
TEST(HostileArchive, ScratchLeftByAProcessThatIsGoneIsSwept) {
    TestFolder folder;
    const std::string base = folder / "data";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    const std::string deadFolder = base + "/~scratch.999999999.AbC123";
    const std::string deadFile = base + "/~sample.999999999.Qw12Er";
    const std::string mine = base + "/~scratch." + std::to_string(getpid()) + ".Mine00";
    const std::string legacy = base + "/~scratch.Old123";
    for (const std::string& d : {deadFolder, mine, legacy}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(deadFolder + "/~sample.$1", "left"));
    ASSERT_TRUE(writeFile(deadFile, "left"));
    const struct timespec old[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, legacy.c_str(), old, 0), 0);

    const std::string pattern = SongArchiveParts::processScratchPattern(base, "~scratch");
    EXPECT_EQ(pattern, base + "/~scratch." + std::to_string(getpid()) + ".XXXXXX");
    SongArchiveParts::processScratchPattern(base, "~sample");
    EXPECT_NE(access(deadFolder.c_str(), F_OK), 0);
    EXPECT_NE(access(deadFile.c_str(), F_OK), 0);
    EXPECT_NE(access(legacy.c_str(), F_OK), 0);
    EXPECT_EQ(access(mine.c_str(), F_OK), 0);  // this process's own
}

std::string dataFile(const char* name) { return fileBytes(std::string(QV_TEST_DATA_DIR) + "/instruments/" + name); }

// Audio entries of every kind become instruments; one that cannot be loaded is named in one
// warning.
TEST(HostileArchive, AudioEntriesOfEveryKindLoadAndABrokenOneIsNamed) {
    TestFolder folder;
    MessageLogCapture log;
    const std::string path = folder / "song.zq";
    ASSERT_TRUE(writeFile(path, zipOf({{"Module.xml", bareDocument()},
                                       {"tone.ogg", dataFile("tone-mono.ogg")},
                                       {"pad.ogg", dataFile("tone-stereo.ogg")},
                                       {"kick.wav", wavImage(3000)},
                                       {"broken.flac", "fLaC and nothing else"}})));
    TestEngine t;
    ASSERT_EQ(loadSong(t.engine, path.c_str()), kLoadDone);
    DUVorudInstruments& bank = t.song->instruments;
    for (const char* name : {"tone.ogg", "pad.ogg", "kick.wav"}) {
        const int number = bank.findLinkedByName(name);
        ASSERT_GE(number, 0) << name;
        std::vector<int> samples;
        bank.collectSamples(number, samples);
        ASSERT_EQ(samples.size(), 1u) << name;
        EXPECT_GT(bank.sample(samples[0])->audio.frames, 1000) << name;
    }
    EXPECT_EQ(bank.at(bank.findLinkedByName("pad.ogg")).name, "pad.ogg");
    EXPECT_LT(bank.findLinkedByName("broken.flac"), 0);
    EXPECT_EQ(warnings(log, "\"broken.flac\""), 1);
    EXPECT_EQ(warnings(log, ".ogg"), 0);
}

// An archive of about a megabyte whose WAV entry states a gibibyte of 16-bit frames: loading it
// would need the entry and twice its size in floats. It is refused before anything is
// expanded, and the song in the engine stays as it was.
TEST(HostileArchive, AGibibyteEntryIsRefusedWithinTheBudget) {
    TestFolder folder;
    MessageLogCapture log;
    const std::string path = folder / "huge.zq";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        zlib_filefunc64_def functions = zipStreamFunctions(out);
        zipFile zip = zipOpen2_64(kZipMemoryName, APPEND_STATUS_CREATE, nullptr, &functions);
        ASSERT_NE(zip, nullptr);
        const std::string document = bareDocument(50);
        ASSERT_EQ(addBytesToZip(zip, "Module.xml", document.data(), document.size(), zipTime(1700000000)), ZIP_OK);
        constexpr std::uint32_t kData = (1u << 30) - 44;
        std::string header = wavImage(0);
        header.replace(4, 4, std::string{char((kData + 36) & 0xFF), char((kData + 36) >> 8 & 0xFF),
                                         char((kData + 36) >> 16 & 0xFF), char((kData + 36) >> 24)});
        header.replace(40, 4, std::string{char(kData & 0xFF), char(kData >> 8 & 0xFF), char(kData >> 16 & 0xFF),
                                          char(kData >> 24)});
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip3_64(zip, "huge.wav", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 0,
                                          -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 1),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, header.data(), static_cast<unsigned>(header.size())), ZIP_OK);
        const std::string zeros(1u << 20, '\0');
        for (std::uint32_t left = kData; left > 0;) {
            const auto n = static_cast<unsigned>(std::min<std::uint32_t>(left, static_cast<std::uint32_t>(zeros.size())));
            ASSERT_EQ(zipWriteInFileInZip(zip, zeros.data(), n), ZIP_OK);
            left -= n;
        }
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
        ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
        ASSERT_EQ(std::fclose(out), 0);
    }
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_LT(status.st_size, 8 << 20);

    TestEngine t;
    t.song->tempo = 133.0;
    EXPECT_EQ(loadSong(t.engine, path.c_str()), kLoadFailed);
    EXPECT_TRUE(log.has("ERROR: The song's sounds would need more than 2048 MB"));
    EXPECT_EQ(t.song->tempo, 133.0);
    EXPECT_EQ(t.song->instruments.findLinkedByName("huge.wav"), -1);
}

}  // namespace
}  // namespace TQ
