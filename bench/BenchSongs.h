// Songs the benchmarks play: the packaged modules of the module playback reference test (fetched
// into the build folder by its fetch script) and a 64-channel IT module written on the spot.
#pragma once

#include "tests/engine/model/reference/ReferenceFiles.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace TQ::bench {

/// One packaged module of each format, as the benchmarks name them.
struct PackagedModule {
    const char *label, *name, *extension;
};
inline constexpr PackagedModule kPackagedModules[] = {{"pingus_1_it", "pingus-1.it", ".it"},
                                                      {"ritam_s3m", "ritam.s3m", ".s3m"},
                                                      {"tecnoballz_mod", "tecnoballz.mod", ".mod"},
                                                      {"heroes01_xm", "heroes01.xm", ".xm"}};

/// The fetched module named `name`, copied to `<buildDir>/bench/<prefix><stem><extension>` (the
/// loader picks the reader by extension); "" when the packages could not be fetched.
inline std::string packagedModule(const std::filesystem::path& buildDir, const char* fetchScript,
                                  const std::string& prefix, const std::string& name, const std::string& extension) {
    namespace fs = std::filesystem;
    static const test::ReferenceFiles files =
        test::fetchReferenceFiles(fetchScript, buildDir / "playback-modules", "modules");
    for (const fs::path& file : files.files)
        if (file.filename() == name) {
            const fs::path copy = buildDir / "bench" / (prefix + file.stem().string() + extension);
            std::error_code failed;
            fs::create_directories(copy.parent_path(), failed);
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing, failed);
            return failed ? std::string() : copy.string();
        }
    return {};
}

/// Writes a 64-channel IT module to `path`: one sample (a sine cycle of 64 16-bit frames, looped)
/// and `patterns` patterns of 64 rows in which every channel plays a note every 4 rows (each
/// pattern its own notes), played in the order `orders`. With `flowChange`, the last pattern's
/// first row also sets the speed and the tempo.
inline void write64ChannelIt(const std::filesystem::path& path, const char* title, int patterns,
                             const std::vector<int>& orders, bool flowChange) {
    std::vector<unsigned char> f;
    const auto put = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        f.insert(f.end(), b, b + n);
    };
    const auto u8 = [&](int v) { f.push_back(static_cast<unsigned char>(v)); };
    const auto u16 = [&](int v) { u8(v & 255), u8((v >> 8) & 255); };
    const auto u32 = [&](std::uint32_t v) { u16(static_cast<int>(v & 0xFFFF)), u16(static_cast<int>(v >> 16)); };
    const auto at32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    put("IMPM", 4);
    char name[26] = {};
    std::string(title).copy(name, sizeof name - 1);
    put(name, 26);
    u16(0x1004);                                      // highlight
    u16(static_cast<int>(orders.size()) + 1);         // orders, with the end marker
    u16(0), u16(1), u16(patterns);                    // instruments, samples, patterns
    u16(0x0214), u16(0x0200);                         // created with, compatible
    u16(1), u16(0);                                   // flags: stereo; special
    u8(128), u8(48), u8(6), u8(125), u8(128), u8(0);  // global, mix, speed, tempo, separation, pwd
    u16(0), u32(0), u32(0);                           // message, reserved
    for (int c = 0; c < 64; ++c) u8(32);
    for (int c = 0; c < 64; ++c) u8(64);
    for (const int order : orders) u8(order);
    u8(255);
    const std::size_t samplePointer = f.size();
    u32(0);
    const std::size_t patternPointers = f.size();
    for (int p = 0; p < patterns; ++p) u32(0);
    at32(samplePointer, static_cast<std::uint32_t>(f.size()));
    put("IMPS", 4);
    char file[13] = {};
    put(file, 12);
    u8(0), u8(64), u8(0x01 | 0x02 | 0x10), u8(64);  // zero, global, 16-bit looped, volume
    char sampleName[26] = "sine";
    put(sampleName, 26);
    u8(1), u8(32);                  // convert: signed; default pan off
    u32(64), u32(0), u32(64);       // length, loop begin, loop end
    u32(64 * 262), u32(0), u32(0);  // C-5 speed (a cycle of 64 at ~262 Hz), sustain
    const std::size_t dataPointer = f.size();
    u32(0);
    u8(0), u8(0), u8(0), u8(0);  // vibrato
    for (int p = 0; p < patterns; ++p) {
        at32(patternPointers + 4 * static_cast<std::size_t>(p), static_cast<std::uint32_t>(f.size()));
        std::vector<unsigned char> packed;
        for (int r = 0; r < 64; ++r) {
            if (r % 4 == 0)
                for (int c = 0; c < 64; ++c) {
                    const bool flow = flowChange && p == patterns - 1 && r == 0 && c < 2;
                    packed.push_back(static_cast<unsigned char>((c + 1) | 0x80));
                    packed.push_back(flow ? 0x0B : 0x03);  // note and instrument (and an effect)
                    packed.push_back(static_cast<unsigned char>(36 + (c * 7 + r + p * 3) % 48));
                    packed.push_back(1);
                    if (flow) packed.push_back(c == 0 ? 1 : 20), packed.push_back(c == 0 ? 5 : 0x80);  // A05, T80
                }
            packed.push_back(0);
        }
        u16(static_cast<int>(packed.size())), u16(64), u32(0);
        put(packed.data(), packed.size());
    }
    at32(dataPointer, static_cast<std::uint32_t>(f.size()));
    for (int i = 0; i < 64; ++i) u16(static_cast<int>(std::lround(20000.0 * std::sin(2.0 * M_PI * i / 64.0))));
    std::error_code failed;
    std::filesystem::create_directories(path.parent_path(), failed);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<long>(f.size()));
}

}  // namespace TQ::bench
