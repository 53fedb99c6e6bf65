// A song the voice tests play: sample 1 is a sine of a given frequency at its C-5 rate, looped
// over whole cycles; instrument 1 plays it on every key; channel 0 holds the cells.
#pragma once

#include "engine/core/Engine.h"
#include "engine/model/Module.h"
#include "engine/model/ModulePattern.h"
#include "engine/cells/Track.h"
#include "engine/sound/synth/SynthInstrument.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace TQ::test {

/// Fills sample slot `number` (1-based) with `cycles` cycles of `period` frames at amplitude
/// `amplitude` (full scale 0.5), the C-5 rate `speed`; a forward loop over the cycles after the
/// first one, so the interpolator always reads real neighbours.
inline void makeSine(Module& song, int number, int period, int cycles, double speed, double amplitude = 0.5) {
    DUVorudSample& s = *song.instruments.sample(number);
    s.clear();
    const int frames = period * cycles;
    s.audio.buffer.allocate(1, static_cast<std::uint32_t>(frames + 6));
    float* v = s.audio.buffer.channel[0];
    for (int i = 0; i < frames + 6; ++i) v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * i / period));
    s.audio.buffer.scale = 1.0f / 65536.0f;  // as read from a 16-bit file
    s.audio.bits = 16;
    s.audio.channels = 1;
    s.audio.frames = frames;
    s.audio.speed = static_cast<std::int32_t>(speed);
    s.audio.pitch = 60;
    s.audio.sampleRate = static_cast<std::uint32_t>(speed);
    s.loop.set(1, period, frames);
    s.name = "sine";
    Instrument& ins = *song.instruments.instrumentAt(number - 1);
    ins.reset();
    ins.resetKeymap(number - 1);
}

/// A cell on pattern 0, channel `channel`, row `row`.
inline DUVorudRow& cellAt(Module& song, int row, int channel = 0) { return *song.pattern(0)->track(channel)->row(row); }

inline void note(Module& song, int row, int key, int instrument = 1, int volume = -1, int channel = 0) {
    DUVorudRow& c = cellAt(song, row, channel);
    c.pitch = static_cast<std::uint16_t>(key);
    c.instrument = static_cast<std::int16_t>(instrument);
    c.volume = static_cast<std::int16_t>(volume);
}

/// Turns the engine's master compressor off (mode 0 passes the output through unchanged). The
/// voice and level tests measure what reaches the master stage; its fixed delay and scaling are
/// checked against a rig with it on (MasterStage tests).
inline void bypassMasterCompressor(Engine& engine) {
    if (CompressorS* compressor = engine.master().compressor()) compressor->parameters[0] = 0;
}

/// An engine at a rate whose song is pattern 0 alone; `masterCompressor` false leaves its
/// master compressor off.
struct SongRig {
    explicit SongRig(float rate, bool masterCompressor = false,
                     Engine::Instruments instruments = Engine::Instruments::made)
        : engine(Engine::LiveLink::serve, instruments) {
        if (!masterCompressor) bypassMasterCompressor(engine);
        engine.setFollowHostTempo(false);
        engine.setSampleRate(rate);
        song().clearOrderList();
        song().orders[0].pattern[0] = 0;
        song().countUsedOrders();
    }
    Module& song() { return *engine.module; }
    void start() {
        engine.buildAllPatternPlaylists(0, nullptr);
        engine.buildSongPlaylist(0, nullptr, 0);
        engine.playSong(0, 0);
    }
    /// Runs `frames` frames in blocks of `block`; appends the bus's channels.
    void run(int frames, int block = 512) {
        while (frames > 0) {
            const int n = std::min(frames, block);
            engine.processBlock(n);
            left.insert(left.end(), engine.output().channels[0], engine.output().channels[0] + n);
            right.insert(right.end(), engine.output().channels[1], engine.output().channels[1] + n);
            frames -= n;
        }
    }
    Engine engine;
    std::vector<float> left, right;
};

/// The frequency of a signal from its rising zero crossings (linearly interpolated) in
/// [from, to).
inline double frequencyOf(const std::vector<float>& x, std::size_t from, std::size_t to, double rate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to && i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * rate / (last - first);
}

inline float peakOf(const std::vector<float>& x, std::size_t from, std::size_t to) {
    float p = 0.0f;
    for (std::size_t i = from; i < to && i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

}  // namespace TQ::test
