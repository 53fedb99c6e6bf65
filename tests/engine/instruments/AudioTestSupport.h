// Helpers for the audio tests: a WAV image builder, a collector of user messages and a private
// scratch folder.
#pragma once

#include "engine/support/MessageSink.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/ZipEntryList.h"
#include "engine/io/ZipMemory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TQ::test {

/// Builds RIFF images chunk by chunk.
class WavBuilder {
public:
    WavBuilder& raw(const void* p, std::size_t n) {
        auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    WavBuilder& tag(const char* t) { return raw(t, 4); }
    WavBuilder& u16(std::uint16_t v) {
        std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
        return raw(b, 2);
    }
    WavBuilder& u32(std::uint32_t v) {
        std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        return raw(b, 4);
    }
    WavBuilder& sample(std::int32_t v, int bytesPerSample) {
        for (int i = 0; i < bytesPerSample; ++i) bytes.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i)));
        return *this;
    }
    /// "RIFF" with a size, "WAVE", and a 16-byte "fmt " chunk (or `fmtSize` with zero padding).
    WavBuilder& header(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::uint32_t fmtSize = 16, std::uint16_t blockAlign = 0) {
        if (!blockAlign) blockAlign = std::uint16_t(channels * (bits / 8));
        tag("RIFF").u32(0).tag("WAVE").tag("fmt ").u32(fmtSize);
        u16(format).u16(channels).u32(rate).u32(rate * blockAlign).u16(blockAlign).u16(bits);
        for (std::uint32_t i = 16; i < fmtSize; ++i) bytes.push_back(0);
        return *this;
    }
    WavBuilder& chunk(const char* t, std::uint32_t size) { return tag(t).u32(size); }
    /// Fixes the RIFF size field.
    WavBuilder& close() {
        std::uint32_t size = std::uint32_t(bytes.size() - 8);
        std::memcpy(bytes.data() + 4, &size, 4);
        return *this;
    }
    /// A file buffer holding the image, cursor at the start.
    void into(FileBuffer& buffer) const {
        buffer.allocate(std::uint32_t(bytes.size()));
        if (!bytes.empty()) std::memcpy(buffer.data, bytes.data(), bytes.size());
    }

    std::vector<std::uint8_t> bytes;
};

/// Collects the messages for the user while it lives.
class MessageCollector : public Listener {
public:
    MessageCollector() { previous_ = setMessageListener(this); }
    ~MessageCollector() override { setMessageListener(previous_); }
    void message(std::string_view text, int, float value) override {
        lines.emplace_back(text);
        values.push_back(value);
    }
    bool has(std::string_view prefix) const {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> lines;
    std::vector<float> values;

private:
    Listener* previous_ = nullptr;
};

/// A fresh folder under the build folder, removed with its content at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* name) {
        path = std::filesystem::path(QV_TEST_BUILD_DIR) / "scratch" / name;
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
    std::filesystem::path path;
};

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::uint8_t b[65536];
    std::size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) bytes.insert(bytes.end(), b, b + n);
    std::fclose(f);
    return bytes;
}

/// A zip archive of the entries (name, content) built in memory.
inline std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string bytes;
    ZipMemoryFile file(bytes);
    zlib_filefunc64_def functions = zipMemoryFunctions(file);
    zipFile zip = zipOpen2_64(kZipMemoryName, APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip) return {};
    for (const auto& [name, content] : entries)
        addBytesToZip(zip, name.c_str(), content.data(), content.size(), zipTime(1700000000));
    zipClose(zip, nullptr);
    return bytes;
}

}  // namespace TQ::test
