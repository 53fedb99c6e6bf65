// Every writer of the model replaces its file through the one routine: a write that fails on a
// full disk or in a read-only folder leaves the previous file byte for byte as it was.
#include "engine/model/MidiFileExport.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "engine/model/ModuleDocument.h"
#include "engine/io/FileBuffer.h"
#include "tests/engine/model/MidiFileTestSupport.h"
#include "tests/engine/model/SongArchiveTestSupport.h"
#include "tests/support/FailingDisk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace TQ {
namespace {

// Runs each way of writing a file twice: once normally, then with the disk full or the folder
// read-only, and compares the bytes on disk before and after. The table kWriters gives every
// writer the same call, a host and a path in and success out, so both tests loop over it without
// knowing the formats. The obstacle has to be set up after the first write and be gone before the
// next writer's turn, which the scopes of the guard objects see to.
struct Writer {
    const char* name;
    const char* file;
    std::function<bool(SongHost& host, const std::string& path)> write;
};

const Writer kWriters[] = {
    {"song archive", "song.zq",
     [](SongHost& host, const std::string& path) { return saveSong(host, path.c_str(), DocumentFlags::kSongArchive); }},
    {"MIDI export", "song.mid",
     [](SongHost& host, const std::string& path) {
         // Rows 0 to 3 of channel 0 in pattern 0.
         return writeMidiFile(host, path.c_str(), Selection::of(0, 0, 0, 0, 3));
     }},
    {"file buffer", "page.htm",
     [](SongHost&, const std::string& path) {
         // 60 characters without the terminating zero, against the 16 given to FullDisk. The text
         // is the same on each call, so a failed replacement would show here as a cut or missing
         // file.
         static const char text[] = "<html>a page that is much longer than the disk allows</html>";
         FileBuffer buffer;
         if (!buffer.allocate(sizeof text - 1)) return false;
         std::memcpy(buffer.data, text, sizeof text - 1);
         return buffer.save(path.c_str());
     }},
};

class FailedWrite : public ::testing::Test {
protected:
    // Each writer first writes its file once, then fails to replace it.
    std::string writePrevious(const Writer& writer) {
        const std::string path = folder / writer.file;
        EXPECT_TRUE(writer.write(t.engine, path)) << writer.name;
        // Bytes must be there, or the later comparison could pass with two empty files.
        const std::string bytes = test::fileBytes(path);
        EXPECT_FALSE(bytes.empty()) << writer.name;
        return bytes;
    }

    test::TestFolder folder;
    test::TestEngine t;
};

TEST_F(FailedWrite, OnAFullDiskEveryWriterLeavesThePreviousFileAsItWas) {
    for (const Writer& writer : kWriters) {
        const std::string path = folder / writer.file;
        const std::string previous = writePrevious(writer);
        t.song->tempo = 99;  // something new to write
        {
            // The inner block ends the full disk before the file is read back and the next writer
            // makes its first file.
            test::FullDisk full(16);
            EXPECT_FALSE(writer.write(t.engine, path)) << writer.name;
        }
        EXPECT_EQ(previous, test::fileBytes(path)) << writer.name;
    }
    // Looks once after all writers, as temporaries have names that start with '~'.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        EXPECT_NE('~', entry.path().filename().string()[0]) << "a temporary file is left: " << entry.path();
}

TEST_F(FailedWrite, InAReadOnlyFolderEveryWriterLeavesThePreviousFileAsItWas) {
    for (const Writer& writer : kWriters) {
        const std::string path = folder / writer.file;
        const std::string previous = writePrevious(writer);
        // Made anew in each pass and destroyed at its end, so the next writePrevious can create
        // its file.
        test::ReadOnlyFolder readOnly(folder.path);
        if (!readOnly.effective()) GTEST_SKIP() << "the superuser writes into read-only folders";
        EXPECT_FALSE(writer.write(t.engine, path)) << writer.name;
        EXPECT_EQ(previous, test::fileBytes(path)) << writer.name;
    }
}

}  // namespace
}  // namespace TQ
