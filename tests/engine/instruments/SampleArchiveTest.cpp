#include "engine/instruments/SampleData.h"
#include "engine/io/ZipEntryList.h"
#include "tests/engine/instruments/AudioTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unzip.h>

#include <cmath>
#include <cstdlib>

namespace TQ {
namespace {

// The entry's bytes, read with the zip library directly.
bool extract(const std::string& zip, const char* name, FileBuffer& out) {
    unzFile archive = unzOpen64(zip.c_str());
    if (!archive) return false;
    bool ok = false;
    unz_file_info64 info;
    if (unzLocateFile(archive, name, 1) == UNZ_OK &&
        unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        unzOpenCurrentFile(archive) == UNZ_OK) {
        out.allocate(std::uint32_t(info.uncompressed_size));
        ok = unzReadCurrentFile(archive, out.data, unsigned(out.size)) == int(out.size);
        unzCloseCurrentFile(archive);
    }
    unzClose(archive);
    return ok;
}

TEST(SampleArchive, AFloatSampleSurvivesASaveToTheArchiveAndAReload) {
    test::ScratchFolder folder("SampleArchive");
    const std::string privateData = folder.file("data");
    ::setenv("XDG_DATA_HOME", privateData.c_str(), 1);

    SampleData s;
    ASSERT_TRUE(s.buffer.allocate(2, 1000 + 6));
    s.channels = 2;
    s.frames = 1000;
    s.bits = 32;  // as Ogg Vorbis sounds and 32-bit WAV files read
    s.sampleRate = 48000;
    s.buffer.scale = 1.0f;
    s.filename = "pad.ogg";
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 999; ++i) s.buffer.channel[c][i] = float(0.45 * std::sin(0.02 * i + c));

    const std::string zip = folder.file("song.zq");
    ASSERT_TRUE(s.storeInArchive(zip.c_str(), 3));
    // With index -1 the entry is the file name, stored only once.
    ASSERT_TRUE(s.storeInArchive(zip.c_str(), -1));
    ASSERT_TRUE(s.storeInArchive(zip.c_str(), -1));
    ZipEntryList list;
    ASSERT_TRUE(ZipEntryList::load(zip.c_str(), list));
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.entries[0].name, "Sample 003.flac");
    EXPECT_EQ(list.entries[1].name, "pad.ogg");
    EXPECT_GT(zipEntrySize(zip.c_str(), "SAMPLE 003.FLAC"), 0u);

    FileBuffer flac;
    ASSERT_TRUE(extract(zip, "Sample 003.flac", flac));
    SampleData back;
    ASSERT_TRUE(back.readFlacMemory(flac));
    EXPECT_EQ(back.bits, 24);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.sampleRate, 48000u);
    ASSERT_EQ(back.frames, 1001);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i) ASSERT_NEAR(back.buffer.channel[c][i], s.buffer.channel[c][i], 1.0 / 16777216);

    // The temporary FLAC files lived in the private folder and are gone.
    struct stat status;
    ASSERT_EQ(stat((privateData + "/Quorvenda").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(privateData + "/Quorvenda"));

    // Nothing to store is no failure; an archive that cannot be written is.
    SampleData empty;
    EXPECT_TRUE(empty.storeInArchive(zip.c_str(), 4));
    EXPECT_FALSE(s.storeInArchive(folder.file("missing/song.zq").c_str(), 4));
    EXPECT_TRUE(std::filesystem::is_empty(privateData + "/Quorvenda"));
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace TQ
