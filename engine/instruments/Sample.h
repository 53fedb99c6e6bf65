// A sample: the sound a key of an instrument plays, with its playback defaults, loop, sustain
// loop and vibrato settings, and the loaders that fill it from audio files and song archives.
#pragma once

#include "engine/instruments/Envelope.h"
#include "engine/instruments/SampleData.h"

#include <cstdint>
#include <string>

namespace TQ {

struct FileBuffer;
struct SampleKernels;
struct SampleMixTarget;

/// A position in a sound: a frame and a fraction of the next one (0 <= fraction < 1).
struct SamplePosition {
    std::int32_t frame = 0;
    float fraction = 0.0f;
};

/// What a playing note keeps of its place in a sample: read and moved by `render`.
struct SampleVoice {
    static constexpr int kLookAhead = 4;  // positions the mixing kernel reads past the last one

    SamplePosition position;
    SamplePosition step;         // frames and fraction moved per output frame
    std::uint8_t loopStage = 0;  // 1 held (sustain loop), 3 released (loop), else no loop
    std::uint8_t direction = 0;  // 0 forward, 1 backward
    SamplePosition* positions = nullptr;  // the note's list: room for a block plus kLookAhead
    int capacity = 0;                     // entries in `positions`
};

/// The interpolating mixer that turns a list of positions into output frames, chosen once for
/// the processor by the sound engine. It writes `count` frames into each output channel of the
/// sound's channels (one for a mono sound, two for a stereo one).
using SampleMixKernel = void (*)(float* const* outputs, const SampleData& audio, const SamplePosition* positions,
                                 int count);
/// Installs the kernel alone, with no run kernel, for tests and benchmarks (never while a render
/// runs); null renders positions only. The engine installs pairs with setSampleKernels.
void setSampleMixKernel(SampleMixKernel kernel);

/// The loop rule on a voice's position: forward loops jump back by the loop's length at its end,
/// ping-pong loops reflect at both ends, reverse loops play backwards and jump forward at the
/// start; type 0 only sets the direction forward.
void applyLoopToSample(const LoopRegion& region, SampleVoice& voice);

/// The family of instrument objects (samples, the synthesiser, the guitars). Only the
/// operations that every member shares are declared here; the voice operations join with the
/// sound engine's note records.
class DUVorudSynth {
public:
    virtual ~DUVorudSynth() = default;
    /// Rebuilds derived loop data.
    virtual void updateLoops() = 0;
    /// Per-note update used by the guitar models; 0 for the others.
    virtual int updateNote(int /*value*/, int /*note*/) { return 0; }
    virtual int channelCount() const = 0;
    /// A further level of the synthesiser's output; 0 for the others.
    virtual float renderChannel(int /*channel*/, int /*frames*/) { return 0.0f; }
    virtual void allNotesOff() {}
};

struct Vibrato {
    std::int32_t speed = 0;
    std::int32_t waveform = 0;
    std::int32_t depth = 0;
    std::int32_t rate = -1;  // -1 = none
};

class DUVorudSample : public DUVorudSynth {
public:
    // Results of the loaders.
    static constexpr int kNotRead = 0;
    static constexpr int kRefused = 1;  // more than two channels, or not a kind of sample file
    static constexpr int kLoaded = 2;
    static constexpr int kNotFound = 3;  // zipped sample without a usable "Sample.xml"

    explicit DUVorudSample(int slot = 0) : index(slot) { clear(); }
    DUVorudSample(const DUVorudSample&) = delete;
    /// clear, then the source's settings, audio, loops and vibrato; index and spare stay.
    DUVorudSample& operator=(const DUVorudSample& source);

    /// Every setting to its default and no audio; the slot number stays.
    void clear();
    /// As clear() leaves it (the test for a free sample slot).
    bool isDefault() const;

    /// Both regions' positions become {begin, 0} and {end, 0}.
    void updateLoops() override;
    int channelCount() const override { return audio.channels; }
    /// Fills the voice's position list for up to `count` output frames, following the loops,
    /// and hands it to the mixing kernel. The number of frames rendered: fewer than `count` when
    /// the sound ends inside the block. Audio thread: no allocation.
    int render(SampleVoice& voice, float* const* outputs, int count);
    /// The same, added into `target` through the adding kernels of `kernels` (which must have
    /// them): each output channel gets the frames times its gain. `heard` tells whether any product
    /// added was heard (see kAudibleFloor).
    int render(SampleVoice& voice, const SampleMixTarget& target, int count, const SampleKernels& kernels, bool& heard);
    /// Lists positions from entry i on for as long as no loop end, loop start or sound end can be
    /// reached (the loop rule would do nothing): the entry after the last one listed.
    int stepClear(SampleVoice& voice, int i, int count) const;

    /// Loads an audio file by its kind: WAV, FLAC, Ogg Vorbis or a zipped sample. Answers
    /// kNotRead, kRefused, kLoaded or kNotFound.
    int loadFile(const char* path);
    /// Loads a WAV file with its sampler chunk: kNotRead, kRefused (more than two channels) or
    /// kLoaded.
    int loadWavFile(const char* path);
    /// Loads a WAV image or a zipped sample held in memory: kNotRead, kRefused (neither),
    /// kLoaded or kNotFound.
    int loadFromMemory(FileBuffer& buffer);
    /// The `ordinal`-th sample of a zipped sample's "Sample.xml": kLoaded or kNotFound.
    int loadZip(FileBuffer& archive, int ordinal);

    SampleData audio;
    std::string name;
    std::int32_t defaultVolume = 64;
    std::int32_t globalVolume = 64;
    std::int32_t defaultPan = -1;  // -1 = none
    std::int32_t defaultDepth = -1;
    std::int32_t defaultTheta = -1;
    std::int32_t spare = 0;
    std::int32_t index = 0;  // slot in its bank
    LoopRegion loop;
    LoopRegion sustain;
    Vibrato vibrato;

private:
    void applySamplerInfo(const SamplerInfo& info);
    void closeLoops();
    // render's loop over positions, runs and loop points, mixing through a sink's kernels.
    template <class Sink>
    int renderThrough(SampleVoice& voice, int count, const Sink& sink);
};

}  // namespace TQ
