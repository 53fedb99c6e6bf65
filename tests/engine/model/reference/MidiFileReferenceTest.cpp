// The MIDI file import against an independent reader: for every MIDI file of the Debian packages
// openttd-openmsx and mma (fetched by the test itself), `midicsv` lists every event. Each track
// record of a file (a format-0 file's records are its MIDI channels) is cut out into a file of
// its own with `csvmidi` (format 1: the first track's meta events stay with it) and imported; the
// song must hold one note cell for each note-on the listing has in that record, less only the
// notes the import leaves out on purpose:
//  - keys of 120 and above (the song's pitches end at B-9);
//  - a key struck again within the tracker tick of an earlier stroke (6 ticks a row, 4 rows a
//    quarter note): both land in the same cell, the later one stays. The import counts these in
//    one warning line, which must give the listing's number.
// Short notes (drums end within the tracker tick they start in) keep their cells.
#include "engine/instruments/LibraryCatalogue.h"
#include "engine/model/MidiFileImport.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/io/FileBuffer.h"
#include "tests/engine/model/ImportTestSupport.h"
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/support/ReferenceSkip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <array>
#include <tuple>

namespace TQ {
namespace {

namespace fs = std::filesystem;

const fs::path& referenceFolder() {
    static const fs::path folder = fs::path(QV_TEST_BUILD_DIR) / "reference-midi";
    return folder;
}

using Manifest = test::ReferenceFiles;

const Manifest& manifest() {
    static const Manifest m = test::fetchReferenceFiles(QV_FETCH_MIDI, referenceFolder(), "MIDI files");
    return m;
}

std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

/// One line of a midicsv listing: track, time, type and the fields after them (texts are never
/// split, as only numeric fields are read).
struct Line {
    std::string text;
    int track = 0;
    long time = 0;
    std::string type;
    std::vector<long> numbers;

    bool channelEvent() const { return type.size() > 2 && type.compare(type.size() - 2, 2, "_c") == 0; }
    int channel() const { return numbers.empty() ? -1 : static_cast<int>(numbers[0]); }
};

std::vector<Line> listing(const fs::path& file) {
    std::vector<Line> lines;
    std::istringstream in(run("midicsv " + quoted(file) + " 2>/dev/null"));
    for (std::string text; std::getline(in, text);) {
        Line l;
        l.text = text;
        std::istringstream fields(text);
        std::string field;
        std::vector<std::string> parts;
        while (std::getline(fields, field, ',')) {
            const std::size_t start = field.find_first_not_of(' ');
            parts.push_back(start == std::string::npos ? "" : field.substr(start));
        }
        if (parts.size() < 3) continue;
        l.track = std::atoi(parts[0].c_str());
        l.time = std::atol(parts[1].c_str());
        l.type = parts[2];
        if (l.type.find("_t") == std::string::npos)
            for (std::size_t i = 3; i < parts.size(); ++i) l.numbers.push_back(std::atol(parts[i].c_str()));
        lines.push_back(l);
    }
    return lines;
}

struct Header {
    int format = 0;
    int tracks = 0;
    int division = 0;
};

Header headerOf(const std::vector<Line>& lines) {
    for (const Line& l : lines)
        if (l.type == "Header" && l.numbers.size() >= 3)
            return {static_cast<int>(l.numbers[0]), static_cast<int>(l.numbers[1]), static_cast<int>(l.numbers[2])};
    return {};
}

/// The listing of one record as a file of its own.
std::string recordListing(const std::vector<Line>& lines, const Header& h, int record) {
    std::ostringstream out;
    for (const Line& l : lines) {
        if (l.type == "Header") {
            const int tracks = h.format == 0 ? 1 : record == 0 ? 1 : 2;
            out << "0, 0, Header, " << h.format << ", " << tracks << ", " << h.division << "\n";
        } else if (l.type == "End_of_file") {
            out << l.text << "\n";
        } else if (h.format == 0) {
            if (!l.channelEvent() || l.channel() == record - 1) out << l.text << "\n";
        } else if (l.track == 1) {
            if (record == 0 || !l.channelEvent()) out << l.text << "\n";
        } else if (l.track == record + 1) {
            out << "2" << l.text.substr(l.text.find(',')) << "\n";
        }
    }
    return out.str();
}

/// What a record's listing says the import must place: its note-ons with a velocity and a key
/// below 120, of which the repeats (a key struck again within the tracker tick of an earlier
/// stroke) share a cell; and the note-ons of higher keys.
struct Expected {
    std::size_t noteOns = 0;
    std::size_t repeats = 0;
    std::size_t highKeys = 0;
};

/// The nearest tracker tick (6 a row, 4 rows a quarter note), halves up, in whole numbers.
long trackerTick(long time, int division) { return (2 * 24 * time + division) / (2 * division); }

Expected expectedNotes(const std::vector<Line>& lines, const Header& h, int record) {
    Expected out;
    std::set<std::pair<long, long>> struck;  // (tracker tick, key)
    for (const Line& l : lines) {
        if (l.type != "Note_on_c" || l.numbers.size() < 3 || l.numbers[2] == 0) continue;
        if (h.format == 0 ? l.channel() != record - 1 : l.track != record + 1) continue;
        const long key = l.numbers[1];
        if (key >= 120) {
            ++out.highKeys;
            continue;
        }
        ++out.noteOns;
        out.repeats += !struck.emplace(trackerTick(l.time, h.division), key).second;
    }
    return out;
}

/// The number the import's warning about merged repeats gives, 0 when it gave none.
std::size_t mergedRepeats(const std::vector<std::string>& log) {
    for (const std::string& line : log)
        if (line.rfind("WARNING: ", 0) == 0 && line.find("struck again within the tracker tick") != std::string::npos)
            return std::strtoul(line.c_str() + 9, nullptr, 10);
    return 0;
}

/// The import left tracks out that did not fit in the 64 columns.
bool tracksLeftOut(const std::vector<std::string>& log) {
    for (const std::string& line : log)
        if (line.find("fit in the 64 channels") != std::string::npos) return true;
    return false;
}

std::size_t placedNotes(const Module& song) {
    std::size_t count = 0;
    auto isNote = [](const DUVorudSubrow& c) { return c.pitch != Pitch::kEmpty && (c.pitch & 0x7F) < 120; };
    for (int p = 0; p < kMaxPatterns; ++p)
        for (const auto& track : song.pattern(p)->tracks) {
            if (!track) continue;
            for (int r = 0; r < track->rowCount(); ++r) {
                const DUVorudRow* cell = track->findCell(r);
                if (!cell) continue;
                count += isNote(*cell);
                if (cell->subrows())
                    for (const DUVorudSubrow& s : *cell->subrows()) count += isNote(s);
            }
        }
    return count;
}

std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(MidiFileReference, EachRecordPlacesEveryNoteTheListingHas) {
    const Manifest& m = manifest();
    if (!m.skipReason.empty()) QV_SKIP_COMPARISON(m.skipReason);
    if (run("command -v midicsv csvmidi").empty())
        QV_SKIP_COMPARISON("midicsv is not installed (scripts/setup installs it)");

    const fs::path scratch = referenceFolder() / ("scratch-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    auto song = std::make_unique<Module>();
    std::size_t records = 0, notes = 0, repeats = 0, highKeys = 0, wholeFiles = 0;
    for (const fs::path& file : m.files) {
        SCOPED_TRACE(file.string());
        const std::vector<Line> lines = listing(file);
        const Header h = headerOf(lines);
        ASSERT_GT(h.division, 0);
        const int recordCount = h.format == 0 ? 17 : h.tracks;
        Expected whole;
        for (int r = h.format == 0 ? 1 : 0; r < recordCount; ++r) {
            const Expected expected = expectedNotes(lines, h, r);
            whole.noteOns += expected.noteOns;
            whole.repeats += expected.repeats;
            if (expected.noteOns == 0 && expected.highKeys == 0) continue;
            std::ofstream(scratch / "record.csv") << recordListing(lines, h, r);
            ASSERT_EQ("", run("csvmidi " + quoted(scratch / "record.csv") + " " + quoted(scratch / "record.mid") + " 2>&1"));
            test::ImportMessages log;
            ASSERT_EQ(kImportLoaded, importMidiFile(MidiInstrumentSource{}, ImportBytes(readFile(scratch / "record.mid")), *song));
            EXPECT_EQ(expected.noteOns - expected.repeats, placedNotes(*song)) << "record " << r;
            EXPECT_EQ(expected.repeats, mergedRepeats(log.lines)) << "record " << r;
            ++records;
            notes += expected.noteOns;
            repeats += expected.repeats;
            highKeys += expected.highKeys;
        }
        // The whole file at once: its records side by side in the 64 columns.
        test::ImportMessages log;
        ASSERT_EQ(kImportLoaded, importMidiFile(MidiInstrumentSource{}, ImportBytes(readFile(file)), *song));
        if (tracksLeftOut(log.lines)) continue;  // their notes are missing on purpose
        EXPECT_EQ(whole.noteOns - whole.repeats, placedNotes(*song)) << "the whole file";
        EXPECT_EQ(whole.repeats, mergedRepeats(log.lines)) << "the whole file";
        ++wholeFiles;
    }
    fs::remove_all(scratch);
    std::printf("MIDI reference: %zu files (%zu also whole: the others have tracks past the 64 columns), %zu records, "
                "%zu note-ons below key 120 (%zu repeats within a tracker tick merged), %zu of higher keys left out\n",
                m.files.size(), wholeFiles, records, notes, repeats, highKeys);
}

// ---- Instruments: `qvtool dump` of each openttd-openmsx file gives every note the library
// instrument of its channel's program at its time, as midicsv lists the program changes (in any
// track: the tracks merged by time, then in file order), or none where the library has none.

/// The cell instrument the library gives a channel's program: the catalogue's row + 100, the
/// drum kit "DR" on channel 10, 0 for a program the library does not cover.
int libraryCell(int channel, int program) {
    const LibraryCatalogue& catalogue = LibraryCatalogue::builtIn();
    const char* label = channel == 9 ? "DR" : catalogue.programLabel(program);
    const int row = label ? catalogue.categoryIndex(label) : -1;
    return row < 0 ? 0 : row + 100;
}

/// (tracker tick, key) -> the instruments of the cells there, sorted.
using NotePlaces = std::map<std::pair<long, long>, std::vector<int>>;

/// What the listing says: each note-on below key 120 at its tracker tick with its instrument; a
/// key struck again within a tracker tick in the same record shares the earlier stroke's cell,
/// which the later one's value fills.
NotePlaces listedNotes(const std::vector<Line>& lines, const Header& h) {
    // The merged order: by time, then track, then line.
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (lines[a].time != lines[b].time) return lines[a].time < lines[b].time;
        return lines[a].track < lines[b].track;
    });
    std::array<int, 16> program{};
    std::map<std::tuple<int, long, long>, int> cells;  // (record, tick, key) -> instrument
    for (std::size_t i : order) {
        const Line& l = lines[i];
        if (l.type == "Program_c" && l.numbers.size() >= 2) {
            program[static_cast<std::size_t>(l.channel() & 15)] = static_cast<int>(l.numbers[1]);
        } else if (l.type == "Note_on_c" && l.numbers.size() >= 3 && l.numbers[2] > 0 && l.numbers[1] < 120) {
            const int record = h.format == 0 ? l.channel() + 1 : l.track - 1;
            cells[{record, trackerTick(l.time, h.division), l.numbers[1]}] =
                libraryCell(l.channel(), program[static_cast<std::size_t>(l.channel() & 15)]);
        }
    }
    NotePlaces out;
    for (const auto& [at, instrument] : cells) out[{std::get<1>(at), std::get<2>(at)}].push_back(instrument);
    for (auto& [at, instruments] : out) std::sort(instruments.begin(), instruments.end());
    return out;
}

/// What the song holds: every note cell at its tracker tick (6 a row), in play order.
NotePlaces songNotes(const Module& song) {
    NotePlaces out;
    long base = 0;
    auto add = [&](const DUVorudSubrow& c, long row, long tick) {
        if (c.pitch == Pitch::kEmpty || (c.pitch & 0x7F) >= 120) return;
        out[{row * 6 + tick, c.pitch & 0x7F}].push_back(c.instrument);
    };
    for (int o = 0; o < song.usedOrders; ++o) {
        const ModulePattern* p = song.pattern(song.orders[static_cast<std::size_t>(o)].pattern[0]);
        if (!p) continue;
        for (const auto& track : p->tracks) {
            if (!track) continue;
            for (int r = 0; r < p->rowCount(); ++r) {
                const DUVorudRow* c = track->findCell(r);
                if (!c) continue;
                const bool delayed = c->effect.command == 'S' && (c->effect.value() & 0xF0) == 0xD0;
                add(*c, base + r, delayed ? c->effect.value() & 0x0F : 0);
                if (c->subrows())
                    for (const DUVorudSubrow& sub : *c->subrows()) add(sub, base + r, sub.index);
            }
        }
        base += p->rowCount();
    }
    for (auto& [at, instruments] : out) std::sort(instruments.begin(), instruments.end());
    return out;
}

/// The song's places moved back by `ticks` (the import moves the song onto the bar lines).
NotePlaces shifted(const NotePlaces& places, long ticks) {
    NotePlaces out;
    for (const auto& [at, instruments] : places) out[{at.first - ticks, at.second}] = instruments;
    return out;
}

TEST(MidiFileReference, QvtoolGivesEveryNoteItsChannelsProgramInstrument) {
    const Manifest& m = manifest();
    if (!m.skipReason.empty()) QV_SKIP_COMPARISON(m.skipReason);
    if (run("command -v midicsv").empty()) QV_SKIP_COMPARISON("midicsv is not installed (scripts/setup installs it)");
    const fs::path scratch = referenceFolder() / ("dump-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    std::size_t files = 0, notes = 0, withoutInstrument = 0, programChanges = 0;
    for (const fs::path& file : m.files) {
        if (file.string().find("openmsx") == std::string::npos) continue;
        SCOPED_TRACE(file.string());
        const std::vector<Line> lines = listing(file);
        const Header h = headerOf(lines);
        ASSERT_GT(h.division, 0);
        const std::string dump = run(std::string(QV_QVTOOL) + " dump " + quoted(file) + " 2>" +
                                     quoted(scratch / "log.txt") + "; echo \"status $?\"");
        std::ifstream logFile(scratch / "log.txt");
        const std::string log((std::istreambuf_iterator<char>(logFile)), {});
        ASSERT_NE(dump.rfind("status 0\n"), std::string::npos) << log;
        if (log.find("fit in the 64 channels") != std::string::npos) continue;  // notes left out on purpose
        FileBuffer document;
        const std::string text = dump.substr(0, dump.rfind("status "));
        ASSERT_TRUE(document.allocate(static_cast<std::uint32_t>(text.size())));
        std::memcpy(document.data, text.data(), text.size());
        auto song = std::make_unique<Module>();
        ASSERT_EQ(ModuleDocument::readDocument(*song, nullptr, document), 2);
        song->countUsedOrders();

        const NotePlaces listed = listedNotes(lines, h);
        const NotePlaces placed = songNotes(*song);
        ASSERT_FALSE(listed.empty());
        ASSERT_FALSE(placed.empty());
        const long shift = placed.begin()->first.first - listed.begin()->first.first;
        EXPECT_EQ(shift % 6, 0) << "the song moves by whole rows";
        EXPECT_EQ(listed, shifted(placed, shift));
        ++files;
        for (const auto& [at, instruments] : listed) {
            notes += instruments.size();
            withoutInstrument += static_cast<std::size_t>(std::count(instruments.begin(), instruments.end(), 0));
        }
        for (const Line& l : lines) programChanges += l.type == "Program_c";
    }
    fs::remove_all(scratch);
    ASSERT_GT(files, 0u) << "no openttd-openmsx files";
    std::printf(
        "openttd-openmsx through qvtool: %zu files, %zu note cells (%zu without a library instrument), %zu "
        "program changes\n",
        files, notes, withoutInstrument, programChanges);
}

}  // namespace
}  // namespace TQ
