// Export of a pattern selection as a Standard MIDI File: the exact bytes of a small selection,
// timing of rows, ticks and sub-rows (fractions of a tick carried, never dropped), tempo and speed
// commands, velocities, and writing the file only once the song's lock is held.
#include "engine/model/MidiFileExport.h"

#include "engine/model/SongHost.h"
#include "tests/engine/model/MidiFileTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace TQ {
namespace {

namespace fs = std::filesystem;
using test::MidiEvent;
using test::note;
using test::readEvents;

constexpr int kOn = 0x90;
constexpr int kOff = 0x80;
constexpr int kTempo = 0x51;
constexpr int kEnd = 0x2F;

TEST(MidiFileExport, WritesTheHeaderTempoEventsAndPatchedTrackLength) {
    auto song = test::newSong();  // tempo 120, speed 6, 4 rows per beat
    note(*song, 0, 0, 0, 60);
    note(*song, 0, 0, 1, 62, 32);
    note(*song, 0, 0, 2, Pitch::kOff);
    const std::vector<std::uint8_t> expected = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0,  // format 0, one track, 960
        'M', 'T', 'r', 'k', 0, 0, 0, 30,                        // the patched length
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,               // 500 000 us per quarter
        0x00, 0x90, 60, 127,                                    // empty volume: velocity 127
        0x81, 0x70, 0x80, 60, 0,                                // a row is 240 ticks
        0x00, 0x90, 62, 64,                                     // volume 32: velocity 64
        0x81, 0x70, 0x80, 62, 0,                                // the note off
        0x83, 0x60, 0xFF, 0x2F, 0x00,                           // end after row 3
    };
    EXPECT_EQ(expected, encodeMidiFile(*song, Selection::of(0, 0, 0, 0, 3)));
}

struct TimingCase {
    const char* name;
    void (*build)(Module&);
    std::vector<MidiEvent> expected;  // the events after the first tempo event
};

class MidiFileExportTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(MidiFileExportTiming, PlacesEventsAtTheirTicks) {
    auto song = test::newSong();
    GetParam().build(*song);
    std::vector<MidiEvent> events = readEvents(encodeMidiFile(*song, Selection::of(0, 0, 0, 3, 1)));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ((MidiEvent{0, kTempo, 0, 500000}), events.front());
    events.erase(events.begin());
    EXPECT_EQ(GetParam().expected, events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiFileExportTiming,
    ::testing::Values(
        // Sub-row 3 at speed 6 plays 3 tracker ticks of 40 after its row; sub-row 6 is never reached.
        TimingCase{"SubrowsPlayAtTheirTick",
                   [](Module& s) {
                       note(s, 0, 0, 0, 50, -1, 3);
                       note(s, 0, 1, 0, 51, -1, 6);
                   },
                   {{120, kOn, 50, 127}, {480, kOff, 50, 0}, {480, kEnd, 0, 0}}},
        // A second note in a column ends the first at its own time.
        TimingCase{"ANewNoteEndsTheColumnsLastOne",
                   [](Module& s) {
                       note(s, 0, 0, 0, 50, 40);
                       note(s, 0, 0, 1, 52, 64);
                   },
                   {{0, kOn, 50, 80}, {240, kOff, 50, 0}, {240, kOn, 52, 127}, {480, kOff, 52, 0}, {480, kEnd, 0, 0}}},
        // Volume 0 still sounds: velocity 0 would read as a note off.
        TimingCase{"VolumeZeroStillSounds",
                   [](Module& s) { note(s, 0, 0, 0, 50, 0); },
                   {{0, kOn, 50, 1}, {480, kOff, 50, 0}, {480, kEnd, 0, 0}}},
        // A cut where nothing sounds writes nothing; an off ends the note of its own column only.
        TimingCase{"CutsAndOffsEndOnlyTheirColumn",
                   [](Module& s) {
                       note(s, 0, 0, 0, Pitch::kCut);
                       note(s, 0, 1, 0, 55);
                       note(s, 0, 2, 0, 57);
                       note(s, 0, 1, 1, Pitch::kOff, -1, 2);
                   },
                   {{0, kOn, 55, 127}, {0, kOn, 57, 127}, {320, kOff, 55, 0}, {480, kOff, 57, 0}, {480, kEnd, 0, 0}}},
        // A03 makes a tracker tick 80 MIDI ticks from that row on; A00 and AFF change nothing.
        TimingCase{
            "SpeedCommandChangesTheTickLength",
            [](Module& s) {
                s.pattern(0)->track(3)->row(0)->effect = {0, 'A', 'F', 'F', 0};
                note(s, 0, 0, 0, 50, -1, 2);
                s.pattern(0)->track(3)->row(1)->effect = {0, 'A', '0', '3', 0};
                note(s, 0, 0, 1, 52, -1, 2);
            },
            {{80, kOn, 50, 127}, {240 + 160, kOff, 50, 0}, {400, kOn, 52, 127}, {480, kOff, 52, 0}, {480, kEnd, 0, 0}}},
        // '@' 8C is 140 beats per minute; '@' 01 would need more than three bytes: the slowest.
        TimingCase{"TempoCommandsWriteTempoEvents",
                   [](Module& s) {
                       s.pattern(0)->track(0)->row(0)->effect = {0, '@', '8', 'C', 0};
                       s.pattern(0)->track(0)->row(1)->effect = {0, '@', '0', '1', 0};
                   },
                   {{0, kTempo, 0, 428571}, {240, kTempo, 0, 0xFFFFFF}, {480, kEnd, 0, 0}}},
        // At speed 7 a tracker tick is 34 2/7 MIDI ticks: each event lands on the whole tick of
        // its own time (137 for tick 4, not 4 x 34), and the row still ends at 240.
        TimingCase{"FractionsOfATickAreCarried",
                   [](Module& s) {
                       s.speed = 7;
                       for (int k = 1; k <= 4; ++k) note(s, 0, k - 1, 0, 40 + k, -1, k);
                   },
                   {{34, kOn, 41, 127},
                    {68, kOn, 42, 127},
                    {102, kOn, 43, 127},
                    {137, kOn, 44, 127},
                    {480, kOff, 41, 0},
                    {480, kOff, 42, 0},
                    {480, kOff, 43, 0},
                    {480, kOff, 44, 0},
                    {480, kEnd, 0, 0}}},
        // A pattern without beat lines counts the song's rows per quarter (4) instead of dividing
        // by zero; a song speed of 0 counts as one tick per row.
        TimingCase{"ZeroMinorStepAndSpeedAreGuarded",
                   [](Module& s) {
                       s.pattern(0)->minorStep = 0;
                       s.speed = 0;
                       note(s, 0, 0, 1, 50);
                   },
                   {{240, kOn, 50, 127}, {480, kOff, 50, 0}, {480, kEnd, 0, 0}}}),
    [](const ::testing::TestParamInfo<TimingCase>& tested) { return tested.param.name; });

TEST(MidiFileExport, OnlyTheSelectionIsWritten) {
    auto song = test::newSong();
    note(*song, 0, 0, 0, 40);
    note(*song, 0, 1, 1, 41);
    note(*song, 0, 2, 1, 42);
    note(*song, 0, 1, 3, 43);
    // Tracks 1..2 (given in either order), rows 1..2; the last sounding notes end in track order.
    const std::vector<MidiEvent> expected = {
        {0, kTempo, 0, 500000}, {0, kOn, 41, 127}, {0, kOn, 42, 127}, {480, kOff, 41, 0},
        {480, kOff, 42, 0},     {480, kEnd, 0, 0}};
    EXPECT_EQ(expected, readEvents(encodeMidiFile(*song, Selection::of(0, 2, 2, 1, 1))));

    Selection inactive = Selection::of(0, 0, 0, 3, 3);
    inactive.flag = Selection::kCleared;
    EXPECT_TRUE(encodeMidiFile(*song, inactive).empty());
    EXPECT_TRUE(encodeMidiFile(*song, Selection::of(200, 0, 0, 3, 3)).empty());
}

class MidiFileWrite : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("qv-midi-export-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        note(*song, 0, 0, 0, 60);
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::vector<std::uint8_t> contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void writeOld(const fs::path& path) { std::ofstream(path, std::ios::binary) << "old file"; }
    // Only the target remains in the folder: no temporary file was left behind.
    std::size_t filesInFolder() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    fs::path folder;
    std::unique_ptr<Module> song = test::newSong();
    SongHost engine{song.get()};
    const Selection all = Selection::of(0, 0, 0, 0, 3);
};

TEST_F(MidiFileWrite, WritesTheEncodedSelectionOverAnOldFile) {
    const fs::path target = folder / "out.mid";
    writeOld(target);
    ASSERT_TRUE(writeMidiFile(engine, target.c_str(), all));
    EXPECT_EQ(encodeMidiFile(*song, all), contents(target));
    EXPECT_EQ(1u, filesInFolder());
}

TEST_F(MidiFileWrite, FailuresLeaveAnExistingFileAsItWas) {
    const fs::path target = folder / "out.mid";
    writeOld(target);
    Selection inactive = all;
    inactive.flag = Selection::kCleared;
    EXPECT_FALSE(writeMidiFile(engine, target.c_str(), inactive));
    EXPECT_FALSE(writeMidiFile(engine, (folder / "missing" / "out.mid").c_str(), all));

    // The song stays locked by another thread past the 1000 ms wait.
    std::promise<void> locked, done;
    std::thread holder([&] {
        song->lock(kWaitForever);
        locked.set_value();
        done.get_future().wait();
        song->unlock();
    });
    locked.get_future().wait();
    EXPECT_FALSE(writeMidiFile(engine, target.c_str(), all));
    done.set_value();
    holder.join();

    const std::string old = "old file";
    EXPECT_EQ(std::vector<std::uint8_t>(old.begin(), old.end()), contents(target));
    EXPECT_EQ(1u, filesInFolder());
}

}  // namespace
}  // namespace TQ
