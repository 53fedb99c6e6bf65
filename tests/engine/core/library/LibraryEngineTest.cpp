// The engine's built-in library: the slots a full load gives, the status values it reports, its
// sounds against the SoundFont they were converted from, what a General MIDI import finds in it,
// and its worker against playback, reloads and an engine that goes away mid-load.
#include "engine/core/Engine.h"
#include "engine/support/MessageSink.h"
#include "engine/instruments/Library.h"
#include "engine/instruments/SoundFont.h"
#include "engine/model/MidiFileImport.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "engine/io/FileBuffer.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "platform/Mutex.h"
#include "platform/Resources.h"
#include "tests/engine/instruments/soundfont/FluidsynthRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <thread>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace TQ {
namespace {

// These tests drive a real engine through its library load and compare the outcome with reference
// data: the catalogue tables, the SoundFont and a fluidsynth render, or a second engine. Tests
// that need only a finished load share one engine, which stays alive for the whole run. Tests
// about loading, threads or destruction build their own. Numbering runs through the checks: a
// library index counts from 0, the song's bank comes first with 99 slots, and a pattern cell
// counts from 1, so library index 0 is bank index 99 and cell instrument 100. Checks that need
// converted sounds are skipped when the archive resource is missing.
bool haveArchive() { return findResource(DUVorudLibrary::kResourceType, DUVorudLibrary::kResourceNumber).has_value(); }

// Catches every message while it lives (in place of the services object's log).
struct Messages : Listener {
    // The listener is one global slot, so the earlier one is kept and put back on destruction.
    // Objects of this type must therefore end in reverse order of creation, which plain local
    // variables do.
    Messages() { previous = setMessageListener(this); }
    ~Messages() override { setMessageListener(previous); }
    // Messages can come from the library's worker while the test thread reads, so both sides take
    // the mutex. The text is copied because the view is only borrowed for the call.
    void message(std::string_view text, int type, float value) override {
        std::lock_guard<std::mutex> guard(mutex);
        all.push_back({std::string(text), type, value});
    }
    struct Line {
        std::string text;
        int type;
        float value;
    };
    // Returns a copy made under the lock, so a caller can walk it while more messages arrive.
    std::vector<Line> lines() {
        std::lock_guard<std::mutex> guard(mutex);
        return all;
    }
    std::mutex mutex;
    std::vector<Line> all;
    Listener* previous = nullptr;
};

// One loaded engine for the tests that only read the library.
Engine& loadedEngine() {
    // The load runs once, on the first call, and later calls get the same engine. It is never
    // deleted, so it needs no place in the order of static destruction. Changes a test makes to
    // its song or settings stay for the tests after it.
    static Engine* engine = [] {
        auto* e = new Engine(Engine::LiveLink::none);
        e->setSampleRate(44100.0f);
        e->startLibrary();
        e->waitForLibrary();
        return e;
    }();
    return *engine;
}

// A label is two characters with no promise of a terminator, so the length is bounded at 2. A
// shorter label ends at its null.
std::string labelOf(const Instrument& in) { return std::string(in.label, strnlen(in.label, 2)); }

TEST(EngineLibrary, ALoadedLibraryHoldsTheCatalogueThenTheMidiSynthesizerAndGuitarInstruments) {
    Engine& engine = loadedEngine();
    const DUVorudLibrary& library = *engine.library();
    ASSERT_EQ(engine.module->instruments.next, engine.library()) << "chained behind the song's bank";
    // Without the archive the catalogue rows are absent and the synthesizer and guitar instruments
    // move down to index 0, so every later position is written relative to n.
    const int n = haveArchive() ? LibraryCatalogue::kRows : 0;
    for (int i = 0; i < n; ++i) {
        const CatalogueRow& row = LibraryCatalogue::builtIn().rows[static_cast<std::size_t>(i)];
        EXPECT_EQ(labelOf(library.at(i)), row.label) << i;
        EXPECT_EQ(library.at(i).category, row.category) << i;
    }
    // This lookup goes through the song's bank and its chain, not the library itself. With 118
    // rows, index 99 + 118 = 217 is library index 118, which a cell writes as 218.
    EXPECT_EQ(labelOf(engine.module->instruments.at(99 + n)), "M1") << "cell instrument 218 with the archive";
    EXPECT_EQ(library.at(n).MIDIChannel, 1);
    EXPECT_EQ(labelOf(library.at(n + 9)), "M0");
    EXPECT_EQ(library.at(n + 9).MIDIChannel, 10);
    for (int j = 0; j < 33; ++j) {
        // Two digits and the terminator: the labels run from "00" to "32".
        char label[3];
        std::snprintf(label, sizeof label, "%02d", j);
        EXPECT_EQ(labelOf(library.at(n + 10 + j)), label);
        EXPECT_EQ(library.at(n + 10 + j).MIDIProgram, j);
        // The patch table counts bank patches from 1 while the bank's names count from 0, hence
        // the minus one. Entry 5 holds 69 and so takes name 68.
        EXPECT_STREQ(
            library.at(n + 10 + j).name.c_str(),
            engine.master().synth()->bank.name(DUVorudLibrary::synthPatches()[static_cast<std::size_t>(j)] - 1))
            << "the bank patch's name";
    }
    // Index n + 15 is n + 10 + 5, the synthesizer instrument labelled "05". Its program is the
    // slot number 5, while the patch that fills the slot is 69.
    EXPECT_EQ(library.at(n + 15).MIDIProgram, 5);
    EXPECT_EQ(DUVorudLibrary::synthPatches()[5], 69);
    EXPECT_EQ(labelOf(library.at(n + 43)), "GX");
    EXPECT_EQ(labelOf(library.at(n + 44)), "GY");
    // With the archive, 118 rows and 45 further instruments use up the slots. Without it free
    // slots remain, so the check would not hold.
    if (n) {
        EXPECT_EQ(library.findUnused(0), -1) << "163 instruments fill the library";
    }
}

TEST(EngineLibrary, SynthesizerInstrumentFivePlaysBankPatch69) {
    Engine& engine = loadedEngine();
    SynthPatchRecord working, bank;
    ASSERT_TRUE(engine.master().synth()->getPatch(5, working));
    // The second engine never starts a library, so its slot 5 holds just what loadProgram puts
    // there. The argument 68 counts from 0 and is the patch that the table calls 69.
    Engine other(Engine::LiveLink::none);
    other.master().synth()->loadProgram(5, 68);
    ASSERT_TRUE(other.master().synth()->getPatch(5, bank));
    EXPECT_EQ(std::memcmp(working.values, bank.values, sizeof working.values), 0);
    EXPECT_EQ(working.count, bank.count);
}

TEST(EngineLibrary, ProgramsFindTheirRowsAndTheRestNone) {
    Engine& engine = loadedEngine();
    if (!haveArchive()) GTEST_SKIP() << "built without the library archive";
    // Goes through the whole program range, so a program without a label is checked to be refused
    // instead of falling back to some other instrument.
    for (int p = 0; p < 128; ++p) {
        const char* label = LibraryCatalogue::builtIn().programLabel(p);
        const int found = engine.library()->findByProgram(p);
        if (!label) {
            EXPECT_EQ(found, -1) << p;
            continue;
        }
        EXPECT_EQ(found, LibraryCatalogue::builtIn().categoryIndex(label)) << p;
    }
}

TEST(EngineLibrary, StatusValuesCountTheSamplesThenEndAtMinusOne) {
    Engine engine(Engine::LiveLink::none);
    // Being declared later, it is also destroyed first, and hands the listener slot back while the
    // engine still exists.
    Messages messages;  // after the engine: its services object registers itself as the listener
    ASSERT_TRUE(engine.startLibrary());
    EXPECT_FALSE(engine.startLibrary()) << "started once";
    engine.waitForLibrary();
    std::vector<float> values;
    // Two kinds of message are kept: the per-sample progress lines and those with empty text,
    // which include the closing one. Type 0 leaves out warnings and other messages.
    for (const auto& line : messages.lines())
        if (line.type == 0 && (line.text.rfind("Loading sample (", 0) == 0 || line.text.empty()))
            values.push_back(line.value);
    ASSERT_FALSE(values.empty());
    // Checked before sorting, because the point is that -1 arrives last.
    EXPECT_EQ(values.back(), -1.0f);
    values.pop_back();
    // Progress values need not arrive in order. Once sorted they must read 1, 2, 3 and so on, so a
    // lost or repeated count shows up as the first mismatch.
    std::sort(values.begin(), values.end());
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], static_cast<float>(i + 1));
    EXPECT_EQ(static_cast<int>(values.size()), engine.library()->samplesLoaded());
}

// The sample a key of an instrument plays (its key cell's, else its last layer's).
const DUVorudSample* keySample(const DUVorudInstruments& bank, const Instrument& in, int key) {
    int number = in.keymap.cellAt(key).instrument;
    // A key cell of 0 names no sample, so the key's layers decide. The loop does not stop at the
    // first hit: with layers 12, 0 and 15 the result is 15. If no layer names a sample, number
    // stays 0 and the bank's answer for 0 is returned.
    if (number == 0)
        for (const KeyLayer word : in.layers[static_cast<std::size_t>(key)])
            if (Instrument::layerSample(word)) number = Instrument::layerSample(word);
    return bank.sample(number);
}

TEST(EngineLibrary, EveryInstrumentSoundsAtItsKeyAndLoopsLastTheirBeats) {
    Engine& engine = loadedEngine();
    if (!haveArchive()) GTEST_SKIP() << "built without the library archive";
    const DUVorudLibrary& library = *engine.library();
    for (int i = 0; i < LibraryCatalogue::kRows; ++i) {
        // A drum kit has different sounds on different keys, so kits are tried at key 38, a snare
        // in General MIDI. Pitched rows and drum loops are tried at middle C.
        const int key = i >= LibraryCatalogue::kFirstDrumKit && i < LibraryCatalogue::kFirstDrumLoop ? 38 : 60;
        const DUVorudSample* s = keySample(library, library.at(i), key);
        ASSERT_NE(s, nullptr) << i;
        ASSERT_GT(s->audio.frames, 0) << i;
        ASSERT_NE(s->audio.buffer.compact[0], nullptr) << i;
        // Compact audio is unsigned 16-bit with silence at 32768, so loudness is the distance from
        // that centre. The limit of 300 is about one percent of full scale, enough to tell a sound
        // from an empty or constant buffer. Only the first channel is measured.
        int loudest = 0;
        for (int f = 0; f < s->audio.frames; ++f)
            loudest = std::max(loudest, std::abs(s->audio.buffer.compact[0][f] - 32768));
        EXPECT_GT(loudest, 300) << "instrument " << i << " " << library.at(i).name;
    }
    for (int l = 0; l < LibraryCatalogue::kLoops; ++l) {
        const DrumLoop& loop = LibraryCatalogue::drumLoops()[static_cast<std::size_t>(l)];
        const Instrument& in = library.at(LibraryCatalogue::kFirstDrumLoop + l);
        EXPECT_EQ(in.name, loop.title());
        const DUVorudSample* s = keySample(library, in, 60);
        ASSERT_NE(s, nullptr);
        // Base pitch 60 at 44100 Hz means that key 60 plays the loop at its recorded speed, which
        // is what lets the frame count below stand for its duration.
        EXPECT_EQ(s->audio.pitch, 60);
        EXPECT_EQ(s->audio.speed, 44100);
        // Four beats at 120 bpm, for example, last 4 * 60 / 120 = 2 seconds, or 88200 frames. The
        // sample would then hold 88201 frames and its loop would run from 0 to about 88200,
        // leaving the closing silent frame outside the loop.
        const double frames = loop.beats * 60.0 / loop.bpm * 44100.0;
        // The reader closes every sound with one silent frame.
        EXPECT_NEAR(s->audio.frames - 1, frames, 1.0) << loop.name;
        EXPECT_EQ(s->loop.type, 1);
        EXPECT_EQ(s->loop.begin, 0);
        EXPECT_NEAR(s->loop.end, frames, 1.0);
    }
}

TEST(EngineLibrary, SoundFontSamplesEqualTheirConversionWithinOneCompactStep) {
    Engine& engine = loadedEngine();
    if (!haveArchive()) GTEST_SKIP() << "built without the library archive";
    if (!std::filesystem::exists(QV_LIBRARY_SOUNDFONT)) GTEST_SKIP() << "no " << QV_LIBRARY_SOUNDFONT;
    FileBuffer bytes;
    ASSERT_TRUE(bytes.load(QV_LIBRARY_SOUNDFONT));
    SF2::File file;
    ASSERT_TRUE(file.parse(bytes.data, bytes.size));
    // Maps bank and program to the preset's index, since the import below addresses presets by
    // index. The last record of a SoundFont's preset list is a terminator and not a preset, so the
    // loop stops one short of the count.
    std::map<std::pair<int, int>, int> presets;
    for (std::uint32_t i = 0; i + 1 < file.presets().count(); ++i)
        presets[{file.presets().at(i).bank, file.presets().at(i).preset}] = static_cast<int>(i);
    const DUVorudLibrary& library = *engine.library();
    int compared = 0;
    for (int row = 0; row < LibraryCatalogue::kFirstDrumLoop; ++row) {
        // Kits come from bank 128, the SoundFont convention for percussion, and the other rows
        // from bank 0. The kit table starts at the first kit row, so row 98 reads its entry 0.
        const bool kit = row >= LibraryCatalogue::kFirstDrumKit;
        const int program = kit ? LibraryCatalogue::kitPrograms()[static_cast<std::size_t>(row - 98)]
                                : LibraryCatalogue::rowPrograms()[static_cast<std::size_t>(row)];
        if (program == 19 || program == 52) continue;  // layered: the library keeps a named part
        // A fresh bank for each row keeps sample numbers and leftovers of one import out of the
        // next. It has one instrument slot and room for 2000 samples.
        auto scratch = std::make_unique<DUVorudInstruments>(1, 2000);
        const std::string path =
            std::string(QV_LIBRARY_SOUNDFONT) + "::" + std::to_string(presets[{kit ? 128 : 0, program}]);
        ASSERT_EQ(Instrument::importSoundFont(*scratch->instrumentAt(0), path.c_str(), *scratch, -1), 2) << row;
        // Neighbouring keys often share a sample. Remembering the pairs already seen compares each
        // sound once and keeps the count below a count of distinct pairs, not of keys.
        std::set<std::pair<const DUVorudSample*, const DUVorudSample*>> pairs;
        for (int key = 0; key < Instrument::kKeys; ++key) {
            const DUVorudSample* theirs = keySample(*scratch, scratch->at(0), key);
            const DUVorudSample* ours = keySample(library, library.at(row), key);
            // Keys where the direct import has no sound give nothing to compare. A key the import
            // does fill must also be filled in the library, which the next assertion checks.
            if (!theirs || theirs->audio.frames == 0) continue;
            ASSERT_NE(ours, nullptr) << row << " key " << key;
            if (!pairs.emplace(ours, theirs).second) continue;
            // The library's copy is one frame longer because of the closing silent frame. The
            // loops below run over the import's length, so that extra frame is not compared.
            ASSERT_EQ(ours->audio.frames, theirs->audio.frames + 1) << row << " key " << key;
            ASSERT_EQ(ours->audio.channels, theirs->audio.channels);
            // The imported floats are on twice the scale of the compact samples, hence the
            // halving. A float of 1000 should be stored as 32768 + 500 = 33268, and the tolerance
            // of one step also accepts 33267 and 33269.
            double worst = 0.0;
            for (int c = 0; c < theirs->audio.channels; ++c) {
                const std::uint16_t* u = ours->audio.buffer.compact[c];
                const float* x = theirs->audio.buffer.channel[c];
                for (int f = 0; f < theirs->audio.frames; ++f)
                    worst = std::max(worst, std::fabs((u[f] - 32768.0) - x[f] / 2.0));
            }
            EXPECT_LE(worst, 1.0) << "row " << row << " key " << key;
            ++compared;
        }
    }
    // Guards against a pass that compared almost nothing, for instance if most keys had been
    // skipped.
    EXPECT_GT(compared, 500) << "distinct sounds compared";
}

// Our render of library instrument `row` at key 60, full velocity, for one second of a
// kSlot-second render: what fluidsynth plays of its preset in one slot of its render. Fails
// when the engine does not play, or keeps refusing blocks.
void renderRow(Engine& engine, int row, std::vector<float>& out) {
    out.clear();
    Module& song = *engine.module;
    DUVorudRow* on = song.pattern(0)->track(0)->row(0);
    on->pitch = 60;
    // Cells number the library from 100, so row 0 is instrument 100.
    on->instrument = static_cast<std::int16_t>(100 + row);
    on->volume = -1;
    // Eight rows of 1/8 s put the note-off one second after the note. This holds only while the
    // song's own tempo applies, so the caller turns off following the host.
    song.pattern(0)->track(0)->row(8)->pitch = Pitch::kOff;  // a row is 1/8 s at tempo 120, speed 6
    ASSERT_TRUE(engine.playPattern(0, 0, 0)) << "row " << row;
    const auto frames = static_cast<std::size_t>(test::kSlot * test::kRate);
    // A refused block (the engine busy elsewhere) is tried again, but not forever.
    const std::size_t attempts = 4 * (frames / 512 + 1) + 100;
    // The output holds two floats per frame, hence twice the frame count. Whole blocks are
    // appended, so the result can run past the slot by up to 511 frames.
    for (std::size_t attempt = 0; out.size() < 2 * frames; ++attempt) {
        if (attempt == attempts) {
            engine.stop();
            engine.panic();
            FAIL() << "row " << row << ": the engine refused blocks " << attempt << " times";
        }
        if (engine.processBlock(512) != Engine::kBlockDone) continue;
        for (int f = 0; f < 512; ++f) {
            out.push_back(engine.output().channels[0][f]);
            out.push_back(engine.output().channels[1][f]);
        }
    }
    // The engine is shared, so playback is ended and the voices are silenced before the next row
    // is rendered.
    engine.stop();
    engine.panic();
}

TEST(EngineLibrary, PitchedRowsSoundAtFluidsynthsPitchOfTheirPreset) {
    if (!haveArchive()) GTEST_SKIP() << "built without the library archive";
    if (!std::filesystem::exists(QV_LIBRARY_SOUNDFONT)) GTEST_SKIP() << "no " << QV_LIBRARY_SOUNDFONT;
    if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0) GTEST_SKIP() << "fluidsynth is not installed";
    FileBuffer bytes;
    ASSERT_TRUE(bytes.load(QV_LIBRARY_SOUNDFONT));
    SF2::File file;
    ASSERT_TRUE(file.parse(bytes.data, bytes.size));
    std::map<int, std::uint32_t> presetOf;  // bank 0 program -> preset index
    for (std::uint32_t i = 0; i + 1 < file.presets().count(); ++i)
        if (file.presets().at(i).bank == 0) presetOf[file.presets().at(i).preset] = i;
    // The rows whose key 60 sounds one zone at the bank's own tuning: their pitch is set by it.
    std::vector<int> rows;
    std::vector<test::Preset> presets;
    for (int row = 0; row < LibraryCatalogue::kFirstDrumKit; ++row) {
        const int program = LibraryCatalogue::rowPrograms()[static_cast<std::size_t>(row)];
        std::vector<SF2::Zone> zones;
        SF2::collectPresetZones(file, presetOf.at(program), -1, zones);
        // Counts the zones that would sound for key 60 at velocity 127. With two or more, the
        // heard pitch would be a mixture. A scale tuning of 100 cents per key is the normal
        // semitone spacing. The flag keeps the last matching zone's answer, which is enough
        // because only rows with exactly one such zone are kept.
        int sounding = 0;
        bool tuned = true;
        for (const SF2::Zone& z : zones)
            if (z.lowKey <= 60 && 60 <= z.highKey && z.lowVelocity <= 127 && 127 <= z.highVelocity) {
                ++sounding;
                tuned = z.scaleTuning == 100;
            }
        if (sounding != 1 || !tuned) continue;
        // Both lists grow together, so entry i of one belongs to entry i of the other. The same i
        // later selects the time slot in fluidsynth's render.
        rows.push_back(row);
        presets.push_back({0, program});
    }
    ASSERT_GT(rows.size(), 60u);
    // The process number in the name keeps test processes running at the same time out of each
    // other's files.
    const std::filesystem::path work =
        std::filesystem::path(QV_TEST_BUILD_DIR) / ("library-pitch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    test::writeMidi(work / "notes.mid", presets);
    // Reverb and chorus are switched off so that the spectrum shows the preset alone. Rate and
    // sample format are fixed to what the reader and the comparison expect.
    const std::string command = "fluidsynth -ni -R 0 -C 0 -g 1 -r 44100 -O float -T wav -F '" +
                                (work / "theirs.wav").string() + "' '" + QV_LIBRARY_SOUNDFONT + "' '" +
                                (work / "notes.mid").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int channels = 0;
    const std::vector<float> theirs = test::readFloatWav(work / "theirs.wav", channels);
    std::filesystem::remove_all(work);
    ASSERT_EQ(channels, 2);
    Engine& engine = loadedEngine();
    // Keeps the rows at 1/8 s, which the timing of the note-off depends on.
    engine.setFollowHostTempo(false);
    int compared = 0;
    double worst = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<float> ours;
        ASSERT_NO_FATAL_FAILURE(renderRow(engine, rows[i], ours));
        // Fluidsynth rendered the presets one after another in a single file, so row i begins i
        // slots in. Each of our renders starts at frame 0.
        const auto from = static_cast<std::size_t>(std::lround(static_cast<double>(i) * test::kSlot * test::kRate));
        // A near-silent render has no meaningful pitch. It counts as a failure, but the loop goes
        // on so that one run reports every such row.
        if (test::levelDb(ours, 0) < -80 || test::levelDb(theirs, from) < -80) {
            ADD_FAILURE() << "row " << rows[i] << " is silent in one of the renders";
            continue;
        }
        // On a logarithmic frequency axis a change of pitch is a plain shift, so the offset
        // between the two spectra gives the difference in cents. The limit of 5 is a twentieth of
        // a semitone.
        const double cents = test::pitchShift(test::logSpectrum(ours, 0), test::logSpectrum(theirs, from));
        EXPECT_LE(std::fabs(cents), 5.0) << "row " << rows[i] << " " << engine.library()->at(rows[i]).name;
        worst = std::max(worst, std::fabs(cents));
        ++compared;
    }
    std::printf("library rows compared with fluidsynth's render of their preset: %d, at most %.2f cents apart\n",
                compared, worst);
}

// A General MIDI file: one note of every program on channel 1, then one drum note.
std::vector<std::uint8_t> everyProgram() {
    std::vector<std::uint8_t> track;
    auto event = [&](std::initializer_list<std::uint8_t> bytes) { track.insert(track.end(), bytes); };
    for (int p = 0; p < 128; ++p) {
        // Each event starts with its delta time. The program change and the note-on come at once,
        // and the note-off follows 0x60 = 96 ticks later, one quarter note at the header's 96
        // ticks per quarter.
        event({0x00, 0xC0, static_cast<std::uint8_t>(p)});
        event({0x00, 0x90, 60, 100});
        event({0x60, 0x80, 60, 0});
    }
    // Status 0x99 is a note-on for channel 10, the General MIDI drum channel. It needs no program
    // change.
    event({0x00, 0x99, 38, 100});
    event({0x60, 0x89, 38, 0});
    event({0x00, 0xFF, 0x2F, 0x00});
    // The header declares format 0, one track and 96 ticks per quarter note, followed by the
    // track's tag.
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    const auto n = static_cast<std::uint32_t>(track.size());
    // MIDI files store lengths with the highest byte first. The track is 128 * 11 + 12 = 1420
    // bytes long, written as 00 00 05 8C.
    for (int shift : {24, 16, 8, 0}) file.push_back(static_cast<std::uint8_t>(n >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

TEST(EngineLibrary, AGeneralMidiImportPlaysLibraryInstrumentsWhereTheCatalogueHasThem) {
    Engine& engine = loadedEngine();
    if (!haveArchive()) GTEST_SKIP() << "built without the library archive";
    Module song;
    // The import looks instruments up through the song's chain, so the library must be linked
    // before it runs.
    song.instruments.next = engine.library();
    Messages messages;
    const std::vector<std::uint8_t> midi = everyProgram();
    ASSERT_EQ(importMidiFile(nullptr, ImportBytes(midi), &song), kImportLoaded);
    // Every pattern and track is searched, because the test does not assume where the import
    // places notes. Pitches from 120 up are commands such as note-off and are not counted.
    std::map<int, int> notes;  // instrument -> notes
    for (int p = 0; p < 200; ++p)
        for (int t = 0; t < 64; ++t) {
            const Track& track = song.pattern(p)->trackAt(t);
            for (int r = 0; r < song.pattern(p)->rowCount(); ++r) {
                const DUVorudRow& cell = track.cellAt(r);
                if (cell.pitch < 120) ++notes[cell.instrument];
            }
        }
    std::map<int, int> expected;
    for (int p = 0; p < 128; ++p) {
        const int found = engine.library()->findByProgram(p);
        // A program without a library instrument counts under instrument 0. Any other becomes a
        // cell number: library index 98 would be 198.
        ++expected[found < 0 ? 0 : found + 100];
    }
    ++expected[engine.library()->findByLabel("DR") + 100];
    EXPECT_EQ(notes, expected);
    std::vector<std::string> warnings;
    for (const auto& line : messages.lines())
        if (line.text.find("instrument library") != std::string::npos) warnings.push_back(line.text);
    std::vector<std::string> wanted;
    // The programs without an instrument are 96 to 103 and 116 to 127, twenty in all. The message
    // counts programs from 1, so program 96 is reported as 97. Comparing the lists in order also
    // catches duplicate or unexpected warnings.
    for (int p = 0; p < 128; ++p)
        if ((p >= 96 && p <= 103) || p >= 116)
            wanted.push_back("WARNING: The instrument library has no instrument for General MIDI program " +
                             std::to_string(p + 1) + "; its notes get no instrument.");
    EXPECT_EQ(warnings, wanted);
}

// The song document of the archive a save writes.
std::string savedDocument(SongHost& engine) {
    std::string bytes;
    if (!saveSongArchive(engine, bytes, DocumentFlags::kSongArchive)) return {};
    FileBuffer archive, document;
    if (!archive.allocate(static_cast<std::uint32_t>(bytes.size()))) return {};
    std::memcpy(archive.data, bytes.data(), bytes.size());
    if (!archive.extractZipEntry(document, "Module.xml")) return {};
    return std::string(document.data, document.size);
}

TEST(EngineLibrary, ADetachedEngineSavesAMidiImportAsAFullEngineWithTheLibraryDoes) {
    if (!haveArchive()) GTEST_SKIP() << "built without the library archive";
    Engine full(Engine::LiveLink::none);
    full.startLibrary();
    full.waitForLibrary();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qv-library-" + std::to_string(::getpid()) + ".mid");
    {
        const std::vector<std::uint8_t> midi = everyProgram();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(midi.data(), 1, midi.size(), f), midi.size());
        std::fclose(f);
    }
    ASSERT_EQ(loadSong(full, path.c_str()), kLoadDone);
    Module song;
    // Built on a song it is given, this engine chains the library's instruments without reading
    // any sound. That is enough for an import, which needs labels and programs but no audio.
    Engine detached(&song);
    ASSERT_EQ(song.instruments.next, detached.library());
    ASSERT_EQ(loadSong(detached, path.c_str()), kLoadDone);
    std::filesystem::remove(path);
    EXPECT_TRUE(detached.library()->sample(1)->isDefault()) << "no sound is read";
    // A bank index, not a cell number: 99 + 98 = 197.
    EXPECT_EQ(song.instruments.findByLabel("DR"), 99 + LibraryCatalogue::kFirstDrumKit);
    // Both songs are saved before anything is compared, and an empty result is ruled out first.
    const std::string theirs = savedDocument(full), ours = savedDocument(detached);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
    // Every library instrument is named by reference, the synthesizer's by its patch's name.
    EXPECT_NE(ours.find("<instrument index=\"261\" name=\"Virtual Guitar 2\" label=\"GY\"/>"), std::string::npos);
    EXPECT_NE(ours.find("label=\"05\""), std::string::npos);
}

// A pattern that plays library instrument `number` on every row of four tracks.
void fillWithLibraryNotes(Module& song, int number) {
    for (int t = 0; t < 4; ++t)
        for (int r = 0; r < song.pattern(0)->rowCount(); r += 2) {
            DUVorudRow* cell = song.pattern(0)->track(t)->row(r);
            cell->pitch = static_cast<std::uint16_t>(48 + t * 5);
            cell->instrument = static_cast<std::int16_t>(number + t);
        }
}

// A block refused because the loader has the lock is a normal result here and is not repeated, so
// fewer blocks may be rendered than asked for.
void playBlocks(Engine& engine, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        const int result = engine.processBlock(512);
        ASSERT_TRUE(result == Engine::kBlockDone || result == 3) << result;  // 3: the loader held the lock
    }
}

// Library instruments in the pattern, playing, and the library's load started beside them.
void playWhileTheLibraryLoads(Engine& engine) {
    // Playback starts before the load on purpose: the notes already refer to library slots that
    // are still empty, and the samples arrive while blocks are running.
    engine.setFollowHostTempo(false);
    engine.setSampleRate(44100.0f);
    fillWithLibraryNotes(*engine.module, 100);
    ASSERT_TRUE(engine.playPattern(0, 0, 0));
    ASSERT_TRUE(engine.startLibrary());
}

TEST(EngineLibraryThreads, LibraryInstrumentsPlayWhileItLoads) {
    Engine engine(Engine::LiveLink::none);
    // The loop after this ends when the load finishes or 100 samples are in, whichever comes
    // first. The load can therefore still be running when the engine is destroyed.
    ASSERT_NO_FATAL_FAILURE(playWhileTheLibraryLoads(engine));
    // Blocks play the samples as they are moved in; the engine ends the rest of the load.
    while (engine.libraryLoading() && engine.library()->samplesLoaded() < 100) playBlocks(engine, 2);
    playBlocks(engine, 8);
}

TEST(EngineLibraryThreads, AReloadDuringPlaybackStopsTheRunningWorkerAndLoadsInFull) {
    Engine engine(Engine::LiveLink::none);
    ASSERT_NO_FATAL_FAILURE(playWhileTheLibraryLoads(engine));
    playBlocks(engine, 8);
    // Called while the first worker may be anywhere in its load and the pattern is playing, so
    // stopping, clearing and restarting all happen beside live voices.
    ASSERT_TRUE(engine.reloadLibrary());
    while (engine.libraryLoading() && engine.library()->samplesLoaded() < 100) playBlocks(engine, 2);
    playBlocks(engine, 8);
    // The stop asked of the first worker must not reach the second: it loads the whole library.
    engine.waitForLibrary();
    const int n = haveArchive() ? LibraryCatalogue::kRows : 0;
    EXPECT_EQ(labelOf(engine.library()->at(n)), "M1");
    EXPECT_EQ(labelOf(engine.library()->at(n + 44)), "GY");
    // Without the archive the 45 synthesizer and guitar instruments take indices 0 to 44, so the
    // first free one is 45.
    EXPECT_EQ(engine.library()->findUnused(0), n ? -1 : 45);
}

// A song document naming the library's drum kit at another slot than the library's (as an
// older library had it), played on track 0 of pattern 0.
const std::string kDrumSong = std::string(QV_TEST_DATA_DIR) + "/plugin/library-drums-moved.xml";

// The loudest sample of `blocks` blocks of pattern 0.
float patternPeak(Engine& engine, int blocks) {
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b) {
        if (engine.processBlock(512) != Engine::kBlockDone) continue;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i) peak = std::max(peak, std::fabs(engine.output().channels[c][i]));
    }
    return peak;
}

// A load never waits for the library's worker: while the worker cannot publish a record (the
// song's lock held here), the song is read, its library instruments found where the library will
// hold them; the notes sound once the library is in.
TEST(EngineLibraryThreads, ASongLoadedBeforeTheLibraryIsInFindsItsInstrumentsAndSoundsOnceItIs) {
    if (!haveArchive()) GTEST_SKIP() << "built without the library archive";
    Engine engine(Engine::LiveLink::none);
    engine.setFollowHostTempo(false);
    engine.setSampleRate(44100.0f);
    {
        // Taken before the load starts, so the worker cannot publish even its first record inside
        // this scope. That makes the checks below independent of timing.
        MutexLock held(*engine.module, kWaitForever);
        ASSERT_TRUE(engine.startLibrary());
        ASSERT_EQ(loadSongDocument(engine, kDrumSong.c_str()), kLoadDone);
        // Still loading after the song has been read: proof that the song load did not wait for
        // the worker.
        EXPECT_TRUE(engine.libraryLoading());
        EXPECT_TRUE(engine.library()->at(LibraryCatalogue::kFirstDrumKit).isDefault()) << "nothing published yet";
        EXPECT_EQ(engine.module->pattern(0)->trackAt(0).cellAt(0).instrument, 100 + LibraryCatalogue::kFirstDrumKit);
        EXPECT_EQ(engine.module->pattern(0)->trackAt(0).cellAt(4).instrument, 100 + LibraryCatalogue::kFirstDrumKit);
    }
    // Must come after the scope has released the lock. Waiting with it held would block for good,
    // since the worker needs it to publish.
    engine.waitForLibrary();
    EXPECT_EQ(engine.module->instruments.next, engine.library()) << "the library is chained, not the catalogue";
    ASSERT_TRUE(engine.playPattern(0, 0, 0));
    // The master level glides up from silence: the first notes are quieter than the song.
    EXPECT_GT(patternPeak(engine, 100), 0.01f);
}

// A song archive whose instrument 1 plays synthesizer slot 5 with bank patch 10 (the library's
// synthesizer instrument 5 plays bank patch 69 there).
std::string songWithSynthPatchFive() {
    Engine maker(Engine::LiveLink::none);
    Instrument& in = *maker.module->instruments.instrumentAt(0);
    std::memcpy(in.label, "S5", 2);
    in.name = "Synth five";
    in.MIDIOut = 1;
    in.MIDIOutPort = "(Internal Synth)";
    in.outputDevice = 1;
    in.MIDIProgram = 5;
    maker.master().synth()->loadProgram(5, 10);
    std::string bytes;
    return saveSongArchive(maker, bytes, DocumentFlags::kSongArchive) ? bytes : std::string();
}

// Compares the values byte for byte, so it asks for identical patches and not merely similar ones.
bool samePatch(const SynthPatchRecord& a, const SynthPatchRecord& b) {
    return std::memcmp(a.values, b.values, sizeof a.values) == 0 && a.count == b.count;
}

// The library's worker converts its synthesizer instruments' patches after a song loaded while
// it ran: the song's own patches stay, as if it had been read after the library.
TEST(EngineLibraryThreads, ASongLoadedWhileTheLibraryLoadsKeepsItsSynthesizerPatches) {
    const std::string song = songWithSynthPatchFive();
    ASSERT_FALSE(song.empty());
    // The patches as the song gives them, without a library.
    Engine reference(Engine::LiveLink::none);
    // The song's patch 5 is read back from an engine without a library, so it includes whatever
    // saving and loading do to it.
    ASSERT_EQ(loadSongArchiveBytes(reference, song.data(), song.size()), kLoadDone);
    SynthPatchRecord songs, libraries;
    ASSERT_TRUE(reference.master().synth()->getPatch(5, songs));
    // Slot 6 is one the song does not use, so there the library's patch is expected. The minus one
    // turns the table's count from 1 into the program's count from 0.
    reference.master().synth()->loadProgram(6, DUVorudLibrary::synthPatches()[6] - 1);
    ASSERT_TRUE(reference.master().synth()->getPatch(6, libraries));

    Engine engine(Engine::LiveLink::none);
    {
        // Holding the lock until the song is loaded forces the order under test: the worker gets
        // to its patches only afterwards.
        MutexLock held(*engine.module, kWaitForever);
        ASSERT_TRUE(engine.startLibrary());
        ASSERT_EQ(loadSongArchiveBytes(engine, song.data(), song.size()), kLoadDone);
    }
    engine.waitForLibrary();
    SynthPatchRecord five, six;
    ASSERT_TRUE(engine.master().synth()->getPatch(5, five));
    ASSERT_TRUE(engine.master().synth()->getPatch(6, six));
    // Both slots matter. Slot 5 alone would also pass if the worker skipped its patches
    // altogether, and slot 6 shows that it did not.
    EXPECT_TRUE(samePatch(five, songs)) << "the song's patch";
    EXPECT_TRUE(samePatch(six, libraries)) << "the library's patch where the song gave none";
}

TEST(EngineLibrary, OnlyTheFirstInstanceLoadsOrReloadsTheLibrary) {
    Engine engine(Engine::LiveLink::none);
    // The number must be set before the load is requested, as the refusal depends on it.
    engine.setInstanceNumber(2);
    EXPECT_FALSE(engine.startLibrary());
    EXPECT_FALSE(engine.reloadLibrary());
    EXPECT_FALSE(engine.libraryLoading());
}

TEST(EngineLibraryThreads, AnEngineDestroyedMidLoadEndsItsWorkerFirst) {
    // Three delays catch the worker at different stages, from just started to well into its work.
    // There is nothing to compare: the test passes when each destruction returns without a hang or
    // a crash.
    for (int wait : {0, 20, 80}) {
        auto engine = std::make_unique<Engine>(Engine::LiveLink::none);
        ASSERT_TRUE(engine->startLibrary());
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        engine.reset();  // joins the worker and its loaders before the library goes
    }
}

}  // namespace
}  // namespace TQ
