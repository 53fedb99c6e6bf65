// The tracker importers against two reference readers, over every IT, XM, S3M and MOD file of
// the Debian packages pingus-data, tecnoballz-data and solarwolf (fetched by the test itself).
//
// libopenmpt gives the order list, each pattern's row count and each cell's note and instrument;
// libxmp gives each sample's decoded frames. What our import changes on purpose is applied to
// the reference before comparing, each rule named where it is applied (see `expectedCells`):
//  - an instrument without a note becomes a ditto (the same instrument as the track's last note)
//    or a note off, and loses its number (the clean-up pass every tracker import runs);
//  - Impulse Tracker note fade has no counterpart: no pitch;
//  - instrument numbers above 99 would name the built-in library: IT limits them to 99, XM drops
//    the whole cell, S3M drops the number;
//  - ProTracker pitches sit two octaves below the reference's numbering (period 428 is pitch 36),
//    and periods nearest the table's first entry (1712) give no pitch;
//  - only 200 patterns and 64 channels exist; the order list keeps 256 entries;
//  - sample frames are compared up to the loop end (or the sample end) less a few frames, which
//    the reference rewrites for its own playback;
//  - files whose extension names another format are refused by the dispatch on the extension:
//    tecnoballz-data's "area1-game2.mod" is an XM file.
#include "engine/model/ItImport.h"
#include "engine/model/ModImport.h"
#include "engine/model/Module.h"
#include "engine/model/S3mImport.h"
#include "engine/model/XmImport.h"
#include "tests/engine/model/ImportModules.h"
#include "tests/engine/model/reference/ReferenceFiles.h"
#include "tests/support/ReferenceSkip.h"

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>
#include <xmp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace TQ {
namespace {

namespace fs = std::filesystem;

enum class Kind { kIt, kXm, kS3m, kMod };

const fs::path& referenceFolder() {
    static const fs::path folder = fs::path(QV_TEST_BUILD_DIR) / "reference-modules";
    return folder;
}

// Fetches the files once per run; the list is empty and `skipReason` set when that failed.
using Manifest = test::ReferenceFiles;

const Manifest& manifest() {
    static const Manifest m = test::fetchReferenceFiles(QV_FETCH_MODULES, referenceFolder(), "modules");
    return m;
}

std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

Kind kindOf(const fs::path& path) {
    const std::string e = lower(path.extension().string());
    return e == ".it" ? Kind::kIt : e == ".xm" ? Kind::kXm : e == ".s3m" ? Kind::kS3m : Kind::kMod;
}

int importAs(Kind kind, const std::vector<std::uint8_t>& bytes, Module& song) {
    const ImportBytes span(bytes);
    switch (kind) {
        case Kind::kIt: return importImpulseTracker(nullptr, span, &song);
        case Kind::kXm: return importFastTracker2(nullptr, span, &song);
        case Kind::kS3m: return importScreamTracker3(nullptr, span, &song);
        case Kind::kMod: return importProTracker(nullptr, span, &song);
    }
    return kImportFailed;
}

// Files refused on purpose: their extension names another format.
bool refusedByExtension(const fs::path& path) { return path.filename() == "area1-game2.mod"; }

constexpr int kNoNote = -1;

// Our pitch for a reference note value (libopenmpt: 1-120 notes from C-0, 253 fade, 254 cut,
// 255 off, 0 none).
int pitchOfReference(Kind kind, int note) {
    if (note == 0) return kNoNote;
    if (note == 255) return Pitch::kOff;
    if (note == 254) return Pitch::kCut;
    if (note > 120) return kNoNote;  // note fade: no counterpart
    if (kind == Kind::kMod) {
        // Our ProTracker pitches sit two octaves below the reference's numbering (period 428 is
        // pitch 36); the table's first period (1712, pitch 12) and longer ones give no pitch,
        // periods shorter than its last one take the last.
        const int pitch = note - 1 - 24;
        return pitch <= 12 ? kNoNote : std::min(pitch, 71);
    }
    return note - 1;
}

struct Cell {
    int pitch = kNoNote;
    int instrument = 0;
    bool operator==(const Cell&) const = default;
};

std::string describe(const Cell& c) {
    std::ostringstream s;
    s << "pitch " << c.pitch << " instrument " << c.instrument;
    return s.str();
}

// The cells of one track as our import must leave them, from the reference's cells.
std::vector<Cell> expectedCells(Kind kind, openmpt::module& ref, int pattern, int channel, int rows) {
    std::vector<Cell> out(rows);
    int last = 0;
    for (int r = 0; r < rows; ++r) {
        const int note = ref.get_pattern_row_channel_command(pattern, r, channel, openmpt::module::command_note);
        int instrument = ref.get_pattern_row_channel_command(pattern, r, channel, openmpt::module::command_instrument);
        Cell c;
        c.pitch = pitchOfReference(kind, note);
        // Numbers above 99 would name the built-in library's instruments.
        if (instrument > 99) {
            if (kind == Kind::kXm) continue;  // the cell is dropped
            instrument = kind == Kind::kIt ? 99 : 0;
        }
        if (instrument != 0) {
            if (c.pitch == kNoNote) {
                // An instrument alone: ditto of the same instrument, else note off.
                c.pitch = last == instrument ? Pitch::kDitto : Pitch::kOff;
                last = 0;
            } else {
                c.instrument = instrument;
                last = instrument;
            }
        }
        out[r] = c;
    }
    return out;
}

Cell ourCell(const Module& song, int pattern, int channel, int row) {
    Cell c;
    const ModulePattern* p = song.pattern(pattern);
    if (!p || !p->tracks[channel]) return c;
    const DUVorudRow* cell = p->tracks[channel]->findCell(row);
    if (!cell || !cell->DUVorudSubrow::hasPitch()) {
        if (cell) c.instrument = cell->instrument;
        return c;
    }
    c.pitch = cell->pitch & 0x7F;
    c.instrument = cell->instrument;
    return c;
}

// Our order entry for a reference order value.
int orderOfReference(Kind kind, int value) {
    if (value == 0xFFFE) return -2;                        // skip
    if (value == 0xFFFF) return kind == Kind::kIt ? -3 : -1;  // end of song
    return value < kMaxPatterns ? value : -1;
}

void comparePatterns(Kind kind, const Module& song, openmpt::module& ref) {
    const int orders = ref.get_num_orders();
    for (int o = 0; o < kOrderEntries; ++o) {
        const int ours = song.orders[o].pattern[0];
        if (o < orders) {
            EXPECT_EQ(orderOfReference(kind, ref.get_order_pattern(o)), ours) << "order " << o;
        } else {
            EXPECT_TRUE(ours == -1 || (kind == Kind::kIt && ours == -3)) << "order " << o << " is " << ours;
        }
    }
    const int patterns = std::min(ref.get_num_patterns(), kMaxPatterns);
    const int channels = std::min(ref.get_num_channels(), kChannels);
    int mismatches = 0;
    for (int p = 0; p < patterns; ++p) {
        const int rows = ref.get_pattern_num_rows(p);
        if (rows == 0) continue;  // a pattern the file does not store
        EXPECT_EQ(rows, song.pattern(p)->rowCount()) << "pattern " << p;
        for (int c = 0; c < channels; ++c) {
            const std::vector<Cell> expected = expectedCells(kind, ref, p, c, rows);
            for (int r = 0; r < rows && mismatches < 20; ++r) {
                const Cell ours = ourCell(song, p, c, r);
                if (ours == expected[r]) continue;
                ++mismatches;
                ADD_FAILURE() << "pattern " << p << " channel " << c << " row " << r << ": expected "
                              << describe(expected[r]) << ", imported " << describe(ours);
            }
        }
    }
}

// Frames before the end of what a reference sample plays that the reference may have changed.
constexpr int kReferenceGuardFrames = 8;

struct XmpContext {
    xmp_context context = xmp_create_context();
    bool loaded = false;
    ~XmpContext() {
        if (loaded) xmp_release_module(context);
        xmp_free_context(context);
    }
};

void compareSamples(Kind kind, const Module& song, const std::vector<std::uint8_t>& bytes) {
    XmpContext xmp;
    ASSERT_EQ(0, xmp_load_module_from_memory(xmp.context, bytes.data(), static_cast<long>(bytes.size())));
    xmp.loaded = true;
    xmp_module_info info;
    xmp_get_module_info(xmp.context, &info);
    const xmp_module& mod = *info.mod;
    for (int i = 0; i < mod.smp && i < kSongSamples; ++i) {
        const xmp_sample& ref = mod.xxs[i];
        const DUVorudSample& ours = *song.instruments.sample(i + 1);
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        if (ref.flg & XMP_SAMPLE_SYNTH) continue;
        const int frames = ours.audio.frames;
        EXPECT_EQ(ref.len, frames);
        if (frames == 0 || ref.len == 0 || !ref.data) continue;
        const bool wide = (ref.flg & XMP_SAMPLE_16BIT) != 0;
        // Impulse Tracker frames are scaled to full scale at 0.5; the others are integers.
        const float unscale = kind == Kind::kIt ? static_cast<float>(1 << ours.audio.bits) : 1.0f;
        const float* values = ours.audio.buffer.channel[0];
        // The reference rewrites the frames from a loop's end on (it unrolls loops for its
        // interpolation) and clears the last few frames before the end of what plays: those are
        // its own, not the file's.
        const int played = (ref.flg & XMP_SAMPLE_LOOP) ? std::min(ref.lpe, ref.len) : ref.len;
        const int compared = std::min(played - kReferenceGuardFrames, frames);
        int differences = 0;
        for (int f = 0; f < compared; ++f) {
            const int expected = wide ? reinterpret_cast<const std::int16_t*>(ref.data)[f]
                                      : reinterpret_cast<const std::int8_t*>(ref.data)[f];
            const int got = static_cast<int>(values[f] * unscale);
            if (expected != got && differences++ < 5)
                ADD_FAILURE() << "frame " << f << ": expected " << expected << ", imported " << got;
        }
        EXPECT_EQ(0, differences);
    }
}

void compareAll(Kind kind, bool samples) {
    const Manifest& m = manifest();
    if (!m.skipReason.empty()) QV_SKIP_COMPARISON(m.skipReason);
    int compared = 0;
    auto song = std::make_unique<Module>();
    for (const fs::path& path : m.files) {
        if (kindOf(path) != kind) continue;
        SCOPED_TRACE(path.filename().string());
        const std::vector<std::uint8_t> bytes = readFile(path);
        const int result = importAs(kind, bytes, *song);
        if (refusedByExtension(path)) {
            EXPECT_EQ(kImportFailed, result);
            continue;
        }
        EXPECT_EQ(kImportLoaded, result);
        if (samples) {
            compareSamples(kind, *song, bytes);
        } else {
            std::ostringstream log;
            openmpt::module ref(bytes, log);
            comparePatterns(kind, *song, ref);
        }
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST(ModuleImportReference, ImpulseTrackerPatternsMatch) { compareAll(Kind::kIt, false); }
TEST(ModuleImportReference, FastTracker2PatternsMatch) { compareAll(Kind::kXm, false); }
TEST(ModuleImportReference, ScreamTracker3PatternsMatch) { compareAll(Kind::kS3m, false); }
TEST(ModuleImportReference, ProTrackerPatternsMatch) { compareAll(Kind::kMod, false); }
TEST(ModuleImportReference, ImpulseTrackerSamplesMatch) { compareAll(Kind::kIt, true); }
TEST(ModuleImportReference, FastTracker2SamplesMatch) { compareAll(Kind::kXm, true); }
TEST(ModuleImportReference, ScreamTracker3SamplesMatch) { compareAll(Kind::kS3m, true); }
TEST(ModuleImportReference, ProTrackerSamplesMatch) { compareAll(Kind::kMod, true); }

// Each cell's volume and panning against the reference's volume column; the number of volumes
// compared.
int compareVolumes(const Module& song, openmpt::module& ref) {
    int volumes = 0;
    for (int p = 0; p < ref.get_num_patterns(); ++p) {
        const ModulePattern* pattern = song.pattern(p);
        for (int r = 0; r < ref.get_pattern_num_rows(p); ++r) {
            for (int c = 0; c < ref.get_num_channels(); ++c) {
                const int kind = ref.get_pattern_row_channel_command(p, r, c, openmpt::module::command_volumeffect);
                const int value = ref.get_pattern_row_channel_command(p, r, c, openmpt::module::command_volume);
                const DUVorudRow* cell = pattern && pattern->tracks[c] ? pattern->tracks[c]->findCell(r) : nullptr;
                // Volume-column kinds: 1 a volume, 2 a panning.
                EXPECT_EQ(kind == 1 ? value : -1, cell ? cell->volume : -1)
                    << "pattern " << p << " row " << r << " channel " << c;
                EXPECT_EQ(kind == 2 ? value : -1, cell ? cell->panning : -1)
                    << "pattern " << p << " row " << r << " channel " << c;
                volumes += kind == 1;
            }
        }
    }
    return volumes;
}

// A module of our own whose cells name instruments past 99 and whose pattern's stored length
// covers its first row only: every note, instrument and volume is what the reference reads, less
// the dropped numbers.
TEST(ModuleImportReference, ScreamTracker3InstrumentsPast99CostOnlyTheirNumbers) {
    const std::vector<test::S3mCell> cells = test::s3mLibraryInstrumentCells();
    const test::Bytes file = test::makeS3mPattern(test::packS3mRows(cells), 2 + 3 * 6 + 1);
    auto song = std::make_unique<Module>();
    test::ImportMessages quiet;
    EXPECT_EQ(kImportError, importScreamTracker3(nullptr, file.span(), song.get()));
    std::ostringstream log;
    openmpt::module ref(file.data, log);
    comparePatterns(Kind::kS3m, *song, ref);
    const auto volumes =
        std::count_if(cells.begin(), cells.end(), [](const test::S3mCell& c) { return c.volume >= 0; });
    EXPECT_EQ(volumes, compareVolumes(*song, ref));
}

// Every byte value as a note and as a volume, in a module of our own.
TEST(ModuleImportReference, ScreamTracker3NoteAndVolumeBytesMatch) {
    std::vector<test::S3mCell> cells;
    for (int v = 0; v < 256; ++v) {
        cells.push_back({v / 4, v % 4, v});
        cells.push_back({v / 4, 4 + v % 4, -1, 0, v});
    }
    const test::Bytes file = test::makeS3mPattern(test::packS3mRows(cells));
    auto song = std::make_unique<Module>();
    EXPECT_EQ(kImportLoaded, importScreamTracker3(nullptr, file.span(), song.get()));
    std::ostringstream log;
    openmpt::module ref(file.data, log);
    comparePatterns(Kind::kS3m, *song, ref);
    EXPECT_GT(compareVolumes(*song, ref), 0);
}

}  // namespace
}  // namespace TQ
