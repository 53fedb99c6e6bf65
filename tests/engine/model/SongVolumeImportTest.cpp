// A tracker file's global and mixing volumes, and an XM file's writer, scale the imported song:
// they land in the song's level (whole decibels) and gain (the rest), which the song document
// saves. The modules are built in memory by the importer tests' generators.
#include "engine/model/ItImport.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/S3mImport.h"
#include "engine/model/XmImport.h"

#include "tests/engine/model/ImportModules.h"
#include "tests/engine/model/ModelTestSupport.h"

#include <cmath>
#include <string>

namespace TQ {
namespace {

using test::ItOptions;
using test::S3mOptions;
using test::XmOptions;

// The factor the song's level and gain scale it by, in decibels.
double songDecibels(const Module& song) { return song.level - 96 + 20.0 * std::log10(song.gain); }

struct VolumeCase {
    const char* what;
    bool it;  // else Scream Tracker 3
    int global, mix;
    double decibels;
    bool stereo = true;
    std::uint16_t createdWith = 0x214, compatibleWith = 0x214;
    int lastChannel = 0;  // see ItOptions
};

const VolumeCase kCases[] = {
    {"IT defaults play as before", true, 128, 48, 0.0},
    {"IT half global volume", true, 64, 48, -6.0206},
    {"IT double mixing volume", true, 128, 96, 6.0206},
    {"IT both between whole decibels", true, 100, 60, 20.0 * std::log10(100.0 / 128 * 60 / 48)},
    {"IT zero global volume reads as full", true, 0, 48, 0.0},
    {"IT zero mixing volume reads as the default", true, 128, 0, 0.0},
    {"IT volumes past 128 play at 128", true, 200, 255, 20.0 * std::log10(128.0 / 48)},
    // The 2.17 writer's files for 2.00 play at its level for the channels their cells name.
    {"IT by the 2.17 writer in three channels", true, 128, 48, -3.52, true, 0x217, 0x200},
    {"IT by the 2.17 writer in sixteen channels", true, 128, 48, -8.05, true, 0x217, 0x200, 15},
    {"IT by the 2.17 writer in 64 channels", true, 128, 48, -9.41, true, 0x217, 0x200, 63},
    {"IT by the 2.17 writer at half global volume", true, 64, 48, -6.0206 - 4.92, true, 0x217, 0x200, 6},
    {"IT by the 2.17 writer for 2.14 plays as the format's", true, 128, 48, 0.0, true, 0x217, 0x214, 15},
    {"IT by the 2.14 writer for 2.00 plays as the format's", true, 128, 48, 0.0, true, 0x214, 0x200, 15},
    {"S3M defaults play as before", false, 64, 0x80 | 48, 0.0},
    {"S3M half global volume", false, 32, 0x80 | 48, -6.0206},
    {"S3M double master volume", false, 64, 0x80 | 96, 6.0206},
    {"S3M master volume below 16 plays at 16", false, 64, 0x80 | 8, 20.0 * std::log10(16.0 / 48)},
    {"S3M global volume past 64 plays at 64", false, 100, 0x80 | 48, 0.0},
    {"S3M zero global volume reads as full", false, 0, 0x80 | 48, 0.0},
    {"S3M without the stereo bit plays from the centre", false, 64, 48, 0.0, false},
    {"S3M zero master volume is the default, in mono", false, 64, 0, 0.0, false},
};

std::unique_ptr<Module> importCase(const VolumeCase& c) {
    auto song = test::newSong();
    if (c.it) {
        ItOptions o;
        o.globalVolume = static_cast<std::uint8_t>(c.global);
        o.mixVolume = static_cast<std::uint8_t>(c.mix);
        o.createdWith = c.createdWith;
        o.compatibleWith = c.compatibleWith;
        o.lastChannel = c.lastChannel;
        EXPECT_EQ(kImportLoaded, importImpulseTracker(nullptr, test::makeIt(o).b.span(), song.get()));
    } else {
        S3mOptions o;
        o.globalVolume = static_cast<std::uint8_t>(c.global);
        o.masterVolume = static_cast<std::uint8_t>(c.mix);
        // The generator's module names a library instrument, which is dropped with an error.
        test::ImportMessages messages;
        EXPECT_EQ(kImportError, importScreamTracker3(nullptr, test::makeS3m(o).b.span(), song.get()));
    }
    return song;
}

TEST(SongVolumeImport, HeaderVolumesBecomeTheSongsLevelInWholeDecibelsAndItsGain) {
    for (const VolumeCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto song = importCase(c);
        EXPECT_NEAR(c.decibels, songDecibels(*song), 1e-4);
        // The level carries the whole decibels; the gain only what lies between them.
        EXPECT_LE(std::fabs(20.0 * std::log10(song->gain)), 0.5 + 1e-6);
        if (!c.it) {
            // Channel 1 sits left and channel 2 right in the file's channel settings.
            EXPECT_EQ(c.stereo ? 0 : 32, song->channels[0].panning);
            EXPECT_EQ(c.stereo ? 64 : 32, song->channels[1].panning);
        }
    }
}

// An XM header has no volumes; its writer sets the level. FastTracker 2 names itself in 20
// bytes padded with spaces and pads the song's name with spaces too; a writer that borrowed its
// name, leaving zeros in the song's name and the samples' reserved bytes, mixed quieter the more
// channels the header declares.
struct XmWriterCase {
    const char* what;
    const char* name;
    const char* tracker;
    int channels;
    double decibels;
    std::uint8_t reserved = 0;  // the sample's
};

constexpr const char* kFastTracker2 = "FastTracker v2.00   ";
constexpr const char* kSpaced = "Test Song           ";

const XmWriterCase kXmCases[] = {
    {"XM by FastTracker 2 in two channels", kSpaced, kFastTracker2, 2, 3.0103},
    {"XM by FastTracker 2 in 32 channels", kSpaced, kFastTracker2, 32, 3.0103},
    {"XM by FastTracker 2 with an empty name", "                    ", kFastTracker2, 8, 3.0103, 6},
    {"XM by another writer", "Test Song", "Tracker", 8, 0.0},
    {"XM by another writer in 32 channels", "Test Song", "Tracker", 32, 0.0},
    {"XM naming FastTracker 2 padded with zeros", kSpaced, "FastTracker v2.00", 8, 0.0},
    {"XM naming a later version", kSpaced, "FastTracker v2.06   ", 8, 0.0},
    {"XM borrowing the name in two channels", "Test Song", kFastTracker2, 2, -3.52},
    {"XM borrowing the name in six channels", "Test Song", kFastTracker2, 6, -4.92},
    {"XM borrowing the name in 32 channels", "Test Song", kFastTracker2, 32, -9.41},
    {"XM borrowing the name with a sample's reserved byte set", "Test Song", kFastTracker2, 32, 0.0, 6},
    {"XM naming version \"v 2.00\" in sixteen channels", kSpaced, "FastTracker v 2.00  ", 16, -8.05, 6},
};

TEST(SongVolumeImport, XmFilesPlayAtTheirWritersLevelForTheirHeadersChannelCount) {
    for (const XmWriterCase& c : kXmCases) {
        SCOPED_TRACE(c.what);
        auto song = test::newSong();
        XmOptions o;
        o.name = c.name;
        o.tracker = c.tracker;
        o.channels = c.channels;
        o.reserved = c.reserved;
        ASSERT_EQ(kImportLoaded, importFastTracker2(nullptr, test::makeXm(o).b.span(), song.get()));
        EXPECT_NEAR(c.decibels, songDecibels(*song), 1e-4);
        EXPECT_LE(std::fabs(20.0 * std::log10(song->gain)), 0.5 + 1e-6);
    }
}

TEST(SongVolumeImport, ASavedAndReloadedImportKeepsItsLevel) {
    // Half the global volume and 60 of mixing volume: -4.08 dB, level 92 and a gain below 1.
    const auto song = importCase({"IT level and gain", true, 64, 60, 0.0});
    ASSERT_EQ(92, song->level);
    ASSERT_NE(1.0f, song->gain);
    const std::string text = test::captureOutput([&](std::FILE* f) {
        EXPECT_TRUE(ModuleDocument::writeDocument(*song, nullptr, f, nullptr, DocumentFlags::kSongArchive));
    });
    Module back;
    FileBuffer buffer = test::bufferOf(text);
    ASSERT_EQ(2, ModuleDocument::readDocument(back, nullptr, buffer));
    EXPECT_EQ(song->level, back.level);
    EXPECT_NEAR(song->gain, back.gain, 1e-6);
    EXPECT_NEAR(songDecibels(*song), songDecibels(back), 1e-4);
}

}  // namespace
}  // namespace TQ
