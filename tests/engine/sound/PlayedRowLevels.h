// The level of each row of a song played through qvtool play, for the sound tests that measure
// when notes start, stop and fade.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TQ::test {

/// Plays `song` with the qvtool at `qvtool` into a WAV beside it and returns the level (dB of the
/// mean power over both channels) of each whole `rowFrames` of the render; empty when qvtool
/// fails.
inline std::vector<double> playedRowLevels(const char* qvtool, const std::filesystem::path& song,
                                           std::size_t rowFrames) {
    std::filesystem::path wav = song;
    wav.replace_extension(".wav");
    const std::string command =
        std::string("'") + qvtool + "' play '" + song.string() + "' '" + wav.string() + "' > /dev/null";
    std::vector<double> levels;
    if (std::system(command.c_str()) != 0) return levels;
    std::ifstream in(wav, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A 44-byte header, then interleaved float frames.
    for (std::size_t at = 0; 44 + 8 * (at + rowFrames) <= bytes.size(); at += rowFrames) {
        double sum = 0;
        for (std::size_t i = at; i < at + rowFrames; ++i) {
            float v[2];
            std::memcpy(v, &bytes[44 + 8 * i], sizeof v);
            sum += 0.5 * (double(v[0]) * v[0] + double(v[1]) * v[1]);
        }
        levels.push_back(10.0 * std::log10(sum / static_cast<double>(rowFrames) + 1e-30));
    }
    return levels;
}

}  // namespace TQ::test
