// Renders a song file the way a host plays it: a full engine loads it, plays it from its first
// order in 512-frame blocks past the end of its order list and its tail, and hands back the
// stereo frames. No host thread or clock is involved, so a render repeats exactly.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace TQ::Tools {

struct SongRender {
    std::vector<float> left;
    std::vector<float> right;
    double sampleRate = 48000.0;
    std::size_t songFrames = 0;  // frames rendered while the song played (the rest is its tail)
    std::string error;  // why nothing was rendered
};

/// Loads `path` with the song loader and renders it at `sampleRate`: blocks run while the song
/// plays and until it comes back to an order entry it has left (a song that loops ends there); then the transport stops (its notes end) and blocks run until one second in a row stays
/// below -90 dBFS, at most ten seconds of tail.
/// False (with `error` set) when the loader does not load the file whole.
bool renderSong(const char* path, double sampleRate, SongRender& out);

/// Writes 32-bit float stereo WAV. False when the file cannot be written.
bool writeFloatWav(const char* path, const SongRender& render);

}  // namespace TQ::Tools
