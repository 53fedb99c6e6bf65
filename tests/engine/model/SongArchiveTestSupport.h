// Helpers of the song archive and loader tests: a private folder per test, captured log lines,
// hand-made archives and WAV images.
#pragma once

#include "engine/model/SongHost.h"
#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"
#include "engine/io/FileBuffer.h"
#include "engine/model/Module.h"
#include "engine/io/ZipEntryList.h"
#include "engine/io/ZipMemory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TQ::test {

// Registers itself as the message listener for its lifetime and puts the former one back
// afterwards. Nested captures must end in reverse order, which local variables do by themselves.
class MessageLogCapture : public Listener {
public:
    MessageLogCapture() { previous_ = setMessageListener(this); }
    ~MessageLogCapture() override { setMessageListener(previous_); }
    // Messages of other types are ignored. The text is copied, because a string_view does not own
    // what it points to, and the lock allows messages from other threads.
    void message(std::string_view text, int type, float) override {
        if (type != kLogMessage) return;
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.emplace_back(text);
    }
    // Returns a copy made under the lock, so the caller can walk through it while new messages
    // arrive.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    // Matches only at the start of a line: rfind with position 0 looks nowhere else. It takes no
    // lock itself, since lines() does and std::mutex cannot be locked twice by one thread.
    bool has(const std::string& start) {
        for (const std::string& line : lines())
            if (line.rfind(start, 0) == 0) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }

private:
    Listener* previous_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

/// A folder of the test's own, with the program's data folder inside it; removed afterwards.
class TestFolder {
public:
    TestFolder() {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/qv-archive-XXXXXX";
        path = mkdtemp(pattern);
        // Only the name is set; the folder itself is left for the code under test to create.
        data = path + "/data";
        // The old value is copied before setenv can invalidate it. hadData_ keeps an unset
        // variable apart from an empty one, so the destructor restores exactly what was there.
        oldData_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        hadData_ = std::getenv("XDG_DATA_HOME") != nullptr;
        setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    ~TestFolder() {
        if (hadData_) setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::string command = "rm -rf '" + path + "'";
        // Records a failure without returning, which is the form that can be used in a destructor.
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;
    std::string data;

private:
    std::string oldData_;
    bool hadData_ = false;
};

/// A mono 16-bit WAV image of `frames` frames of a ramp starting at `start`.
inline std::string wavImage(int frames, int start = 0) {
    std::string image;
    // WAV numbers are stored low byte first: 44100, or 0xAC44, becomes 44 AC 00 00.
    auto u32 = [&image](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) image += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&image](std::uint16_t v) {
        image += static_cast<char>(v & 0xFF);
        image += static_cast<char>(v >> 8);
    };
    image += "RIFF";
    // The size leaves out the first 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36, plus 2 per frame. With 50 frames this is 136 in an image of 144 bytes.
    u32(36 + 2 * frames);
    image += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    image += "data";
    u32(2 * frames);
    // The mask keeps values within 0 to 32767. Start 5 gives 5, 102, 199 and so on, so images with
    // different starts differ.
    for (int i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>((start + i * 97) & 0x7FFF));
    return image;
}

/// A zip built in memory from (name, content) pairs, dated `moment`.
inline std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries,
                         std::time_t moment = 1700000000) {
    std::string bytes;
    ZipMemoryFile file(bytes);
    zlib_filefunc64_def functions = zipMemoryFunctions(file);
    zipFile zip = zipOpen2_64(kZipMemoryName, APPEND_STATUS_CREATE, nullptr, &functions);
    EXPECT_NE(zip, nullptr);
    for (const auto& [name, content] : entries)
        EXPECT_EQ(addBytesToZip(zip, name.c_str(), content.data(), content.size(), zipTime(moment)), ZIP_OK);
    // Closing writes the central directory, so bytes is a complete archive only after this call.
    EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    return bytes;
}

inline bool writeFile(const std::string& path, const std::string& content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, because buffered data may fail only then.
    return std::fclose(f) == 0 && ok;
}

inline FileBuffer bufferHolding(const std::string& bytes) {
    FileBuffer buffer;
    EXPECT_TRUE(buffer.allocate(static_cast<std::uint32_t>(bytes.size())));
    // An empty buffer may have no memory behind it, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (!bytes.empty()) std::memcpy(buffer.data, bytes.data(), bytes.size());
    return buffer;
}

inline std::vector<std::string> entryNames(const ZipEntryList& list) {
    std::vector<std::string> names;
    for (const auto& e : list.entries) names.push_back(e.name);
    return names;
}

/// A song document that holds settings only.
inline std::string bareDocument(double tempo = 120.0) {
    char text[160];
    // %f writes six decimals, so 95 becomes 95.000000.
    std::snprintf(text, sizeof text, "<module version=\"1.000000\" tempo=\"%f\" rowsPerQuarter=\"4\">\n</module>\n",
                  tempo);
    return text;
}

/// A song with no engine: what loading and saving see of a host.
struct TestEngine {
    // Must stay above engine, which is initialised from its pointer; members are built in the
    // order of their declaration.
    std::unique_ptr<Module> song = std::make_unique<Module>();
    SongHost engine{song.get()};
};

}  // namespace TQ::test
