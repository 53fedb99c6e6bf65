// The synthesizer core: 128 working patches, 1024 voices with their parameter sets, the 65
// channel records notes reach with their effect chains, the global effects and nine working
// buffers. A fixed-size object (about 10 MB) that allocates nothing after construction; build it
// on the heap. Everything runs on the audio thread under the engine's module lock, except init,
// which runs while no block renders.
#pragma once

#include "engine/sound/synth/SynthEffects.h"
#include "engine/instruments/SynthParameters.h"
#include "engine/sound/synth/SynthVoice.h"
#include "engine/sound/speech/Voice.h"

#include <array>
#include <cstdint>

namespace TQ::V2 {

inline constexpr int kPoly = 1024;
inline constexpr int kChannels = 65;                  // channel records 0..64, the ones notes address
inline constexpr float kLevelFloor = 0.00012207031f;  // 2^-13

/// A working patch: what a program plays.
struct Patch {
    float voice[kVoiceParameters] = {};
    float channel[kChannelParameters] = {};
    Modulation modulations[kModulations] = {};
    std::int32_t modulationCount = 0;
    float polyphony = 1.0f;  // code reads back what it wrote; patch records have no slot
                             // for it, so it is not saved, and voices are not limited per patch
};

/// Fills a working patch from a patch record's bytes (kRecordSize of them): parameters held to
/// their ranges, at most 16 modulation entries.
void convertPatch(Patch& patch, const std::uint8_t* record);

/// A working buffer of up to kMaxFrames frames.
struct AudioBuffer {
    float* data = nullptr;
    std::int32_t frames = 0;
    bool stereo = false;
    void clear(int n);
};

enum class BufferId : int { voice = 0, voice2, level, channel, reverbSend, delaySend, mix, auxA, auxB, count };

struct ChannelState {
    std::uint8_t program = 255;        // 255 none; 128 and above: no patch
    std::uint8_t controllers[7] = {};  // controllers 1..7; [6] is the channel volume
};

struct VoiceSlot {
    std::int32_t channel = -1;  // -1 free
    std::int32_t references = 0;
    float lastLevel = 0.0f;  // channel mode
    bool rendered = false;   // a note rendered it since the last sweep
};

class Synth;

/// The longest call renderNoteVoice renders voices side by side in; longer ones render alone.
inline constexpr int kGroupFrames = 2048;

/// A voice rendered ahead of its note, beside another note's voice: until its note's own call
/// shows that nothing it depends on changed since, the render is only a proposal.
struct AheadRender {
    std::int32_t voice = -1;  // -1: the entry is free
    std::int32_t frames = 0;
    bool opened = false;     // false: the voice holds the render's end and `held` the state before
                             // it; true: swapped (the note is about to render)
    bool finished = false;   // its amplitude envelope had ended at a tick
    SynthVoice held, start;  // `start`: the state the render began from, values stored
    float output[kGroupFrames] = {};
};

/// A synthesizer channel's effect chain.
class SynthChannel {
public:
    void prepare(Synth& synth, float* chorusLeft, float* chorusRight);
    void reset();
    void set(const float* p);
    /// Runs the chain over the channel buffer; voice mode also feeds the sends and the mix.
    float process(int frames, bool voiceMode);

    float volume = 0.0f, reverbSend = 0.0f, delaySend = 0.0f;
    float auxASend = 0.0f, auxBSend = 0.0f, auxAReceive = 0.0f, auxBReceive = 0.0f;
    std::int32_t routing = 0;
    DCFilter dc1, dc2;
    BassBoost boost;
    Distortion dist;
    ModDelay chorus;
    Compressor compressor;
    Speech::Voice speech;  // speaks over the channel buffer while it holds a phrase
    // The block in which the speech last advanced, heard a note-on and a note-off: several
    // voices of one channel record share its speech, which moves, starts and releases once
    // per block.
    std::uint32_t speechAdvanced = ~0u, speechStarted = ~0u, speechReleased = ~0u;

private:
    Synth* synth_ = nullptr;
};

class Synth {
public:
    Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    /// Stores the rate and fills the rate info; with a patch map (the bank's memory: 128
    /// offsets, then the records) converts all 128 patches into the working patches, without
    /// one keeps them. Resets every voice, channel and effect.
    void init(const std::uint8_t* patchMap, int rate);
    /// Backs the channels' chorus and the global delay memories (2.4 MB of zero pages that an
    /// engine whose synthesizer never plays leaves unbacked), so that the audio thread's first
    /// writes find them resident. Writes zeros only where the effects have not written yet; not
    /// for the audio thread, and not while a block renders (the song's lock held).
    void prepareEffectMemory();
    void resizeBuffers(int frames);
    void clearBuffers(int frames);
    void clearSendBuffers(int frames);
    /// Bit i set when buffer i holds a non-finite sample within its count.
    std::uint32_t checkBuffers() const;
    /// The NaN guard: reports and clears every buffer when any holds a non-finite sample.
    bool guardBuffers(bool globals);

    /// reportNan false: a render ahead stores them too; its note's own store reports, once.
    void storeVoiceValues(int voice, bool reportNan = true);
    void storeChannelValues(int channel);
    float modulationSource(int voice, int channel, int source) const;
    /// The 23 global bytes become the global parameters; recomputes the derived values once
    /// initialised.
    void setGlobals(const std::uint8_t* bytes);
    void updateGlobals();
    /// Renders `frames` of a voice into output[0], ticking it at control ticks.
    void renderVoice(int voice, float* output, int frames);
    /// The same; true when its amplitude envelope had ended at a tick (the voice is done).
    bool renderVoiceFrames(int voice, float* output, int frames);

    //==============================================================================================
    // Voice mode renders voices in groups: the ladder filters, which take most of a voice's time
    // in a chain of dependent steps, run side by side in the lanes of a vector. Notes ask for
    // their voices one at a time, so the first note's call renders the voices the next notes of
    // its channel will ask for (ahead), and each of those calls takes that render only when its
    // voice, values stored, is bit for bit where the render began and asks for as many frames.
    // Anything else that reads or changes voices settles the renders ahead first.

    /// A note's voice as the note left it, for the note to change (key, gate) before
    /// renderNoteVoice.
    SynthVoice& voiceForNote(int voice);
    /// Voice mode: stores the voice's values and adds `frames` of it into `output`, ticking it at
    /// control ticks; true when its amplitude envelope had ended at a tick (the caller frees it).
    /// The same samples as storeVoiceValues followed by renderVoiceFrames.
    bool renderNoteVoice(int voice, float* output, int frames);
    /// Gives a voice rendered ahead its state before that render back.
    void cancelAhead(int voice);
    /// cancelAhead for every voice rendered ahead whose note has not asked for it.
    void settleAhead();
    bool groupVoices = true;         // false: every voice renders alone (tests compare both)
    std::uint64_t aheadTaken = 0;    // renders ahead their notes took
    std::uint64_t aheadDropped = 0;  // renders ahead put back
    /// Channel mode: the voice through its channel's chain into two outputs; false when it is
    /// finished (and then freed).
    bool renderVoiceThroughChannel(int voice, float* left, float* right, int frames);
    /// Voice mode: reverb, delay, DC, cuts and compressor over the mix, added into the outputs.
    void renderGlobals(float* left, float* right, int frames);

    void freeVoice(int v) {
        const int c = slots[v].channel;
        if (c >= 0 && c < kChannels && boundVoices_[static_cast<std::size_t>(c)] > 0)
            --boundVoices_[static_cast<std::size_t>(c)];
        slots[v].channel = -1;
        slots[v].references = 0;
    }
    /// The voices bound to a channel record, all records together.
    int boundVoiceCount() const {
        int n = 0;
        for (const std::int32_t count : boundVoices_) n += count;
        return n;
    }
    /// Gives voice v to `channel` (freeing it from another first).
    void bindVoice(int v, int channel) {
        if (slots[v].channel >= 0) freeVoice(v);
        slots[v].channel = channel;
        if (channel >= 0 && channel < kChannels) ++boundVoices_[static_cast<std::size_t>(channel)];
    }

    RateInfo info;
    std::int32_t sampleRate = 44100;
    const std::uint8_t* patchMap = nullptr;
    std::array<Patch, kPrograms> patches;
    std::int32_t allocationCounter = 0;
    std::array<std::int32_t, kPoly> serials{};
    std::array<VoiceSlot, kPoly> slots{};
    std::array<std::int32_t, kChannels> lastVoice{};
    std::array<ChannelState, kChannels> channelStates{};
    std::array<std::array<float, kVoiceParameters>, kPoly> voiceValues{};
    std::array<SynthVoice, kPoly> voices;
    std::array<std::array<float, kChannelParameters>, kChannels> channelValues{};
    std::array<SynthChannel, kChannels> channels;
    float globals[kGlobalParameters] = {};
    Reverb reverb;
    ModDelay delay;
    DCFilter dc;
    Compressor compressor;
    float lowCut = 0.0f, highCut = 1.0f;
    float lowCutState[2] = {}, highCutState[2] = {};
    bool initialised = false;
    std::int32_t channelMode = 0;  // 1: notes render through their channel in stereo
    std::uint32_t block = 0;       // counts finished audio blocks

    AudioBuffer buffers[static_cast<int>(BufferId::count)];
    AudioBuffer& buffer(BufferId id) { return buffers[static_cast<int>(id)]; }

private:
    void applyModulations(int voice, int channel, float* values, int first, int count);
    bool groupable(int voice) const;
    void openAhead(int voice);
    void freeAhead(int entry);
    /// Picks the voices to render beside `voice`, renders them all and adds `voice`'s frames into
    /// `output`; false when it found none (nothing rendered).
    bool renderBesideOthers(int voice, float* output, int frames, bool& finished);
    /// Renders members[0..count) over `frames` side by side into outs; a bit per member that met
    /// a non-finite value (its output and state then wrong: the caller renders it again alone).
    std::uint32_t renderGroup(const int* members, float* const* outs, bool* finished, int count, int frames);

    std::array<AheadRender, kLadderLanes - 1> ahead_;
    std::array<std::int8_t, kPoly> aheadOf_{};       // entry of ahead_ or -1
    std::array<std::uint32_t, kPoly> renderedIn_{};  // block + 1 of the note's last call
    std::array<std::uint32_t, kPoly> missedIn_{};    // block + 1 of a render ahead not taken
    // Voices bound through bindVoice per channel: a group search stops after the last of them.
    std::array<std::int32_t, kChannels> boundVoices_{};
    SynthVoice triggerStart_;
    float groupBuffers_[kLadderLanes][2][kGroupFrames] = {};
    float groupOutput_[kGroupFrames] = {};
    float lanes_[2 * kGroupFrames] = {};

    // Fresh zero pages, backed once the effects first write them (or prepareEffectMemory).
    static constexpr std::size_t kChorusFrames = 2048, kDelayFrames = 32768;
    ZeroedArray<float> chorusMemory_ = makeZeroedArray<float>(kChannels * 2 * kChorusFrames);
    ZeroedArray<float> delayMemory_ = makeZeroedArray<float>(2 * kDelayFrames);
    bool effectMemoryPrepared_ = false;
    float mono_[3][kMaxFrames] = {};
    float stereo_[6][2 * kMaxFrames] = {};
};

}  // namespace TQ::V2
