// The engine's master bus: what renders into the output bus and the stages after it. The slots'
// voices (through their channel strips, with the voices' render scratch), the internal
// synthesizer, the two physical-model guitars and the reverb send fill the bus; then the song's
// level (gliding 1% a block towards its setting), the raw capture's tap, the meters, the master
// compressor and the song's gain (gliding likewise) run over it, in that order. The synthesizer
// and the guitars are also the objects cell code reaches.
//
// Audio thread (block processing, song's lock held), except where said. A detached engine makes
// none of the renderers (nor the compressor): it never renders.
#pragma once

#include "engine/support/Relaxed.h"
#include "engine/core/OutputBus.h"
#include "engine/model/GuitarRecord.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace TQ {

class AudioCapture;
class ChannelX;
class CompressorS;
class DUVorudV2;
class Global;
class Guitar;
class Module;
class SlotTable;
class FormulaContext;
struct VoiceScratch;

class MasterBus {
public:
    /// The channels whose strips render into the bus (the slots' 64 and the preview's).
    static constexpr int kStripChannels = 65;

    /// Over the engine's bus, without renderers or a compressor until they are made.
    explicit MasterBus(Audio::OutputBus& bus);
    ~MasterBus();
    MasterBus(const MasterBus&) = delete;
    MasterBus& operator=(const MasterBus&) = delete;

    /// A full engine's renderers: the voices' render scratch, the compressor, the raw capture
    /// and, with `instruments`, the synthesizer and the two guitars (playing through the song's
    /// guitar channel records). Engine construction.
    void makeRenderers(std::array<GuitarRecord, GuitarRecord::kModels>& guitars, bool instruments);
    /// The synthesizer and the guitars when they are not made yet, at `rate` (above 0) over
    /// `blockFrames` (above 0) when given. They allocate: never on the audio thread. Song's lock
    /// held, not while playing.
    void makeInstruments(std::array<GuitarRecord, GuitarRecord::kModels>& guitars, float rate, int blockFrames);
    /// The synthesizer starts its voices afresh at `rate` (over the bus's frames); the guitars
    /// follow a rate above 0 (a host's 0 leaves them as they are). Song's lock held.
    void setSampleRate(float rate);

    // ---- What renders into the bus.
    /// Renders the voices of every slot through the channel strips into the bus: the number of
    /// notes rendered (0: nothing sounded). The live records' activity flags are updated.
    int renderSlots(SlotTable& slots, const Module& song, Global* global, float sampleRate, int frames);
    /// Renders the synthesizer and the guitars into the bus. False without them.
    bool renderSynthesizer(int frames);
    bool renderGuitars(int frames);
    /// Runs the reverb bus at `sampleRate` into the output bus and clears it for the next block.
    /// False when there are no shared services.
    bool renderSendReverb(Global* global, float sampleRate, int frames);
    /// Reverb preset `type` for both shared reverb units, and `amount` (0 .. 255) as the reverb
    /// send level of every channel of every slot and of the guitars. User-interface thread under
    /// the song's lock, or a block.
    void applyReverbPreset(Global* global, SlotTable* slots, int type, int amount);
    /// Hands the synthesizer and the guitars to the code about to run.
    void bindCodeObjects(FormulaContext& context) const;

    // ---- The master stages.
    /// Zeroes the first `frames` (at most the bus capacity) of both channels.
    void clear(int frames);
    /// Multiplies every bus channel in use by `gain` over min(frames, bus frames).
    void applyGain(float gain, int frames);
    /// The song's `level` (96 unity, 0 silence) glides on and scales the block; `capture`, when
    /// given, then takes min(frames, bus frames, blockFrames) of it. The meters follow, then the
    /// compressor over `blockFrames`, then the gain glides towards `gain` and scales the block.
    void process(int level, float gain, int frames, int blockFrames, AudioCapture* capture);
    /// Puts the level and gain on their targets at once, where a host's idle blocks would have
    /// brought them: renders that start playing right after the engine is built begin at full
    /// level. User-interface thread, before playing.
    void settle(int level, float gain);

    float level() const { return levelCurrent_; }
    float levelTarget() const { return levelTarget_; }
    float gain() const { return gainCurrent_; }
    float gainTarget() const { return gainTarget_; }
    /// The output meters: each side holds the block's loudest peak of either channel, and falls
    /// by a tenth a block when nothing louder comes (to 0 below a ten-thousandth).
    float meter(int side) const { return meters_[side & 1]; }
    /// Read by a display on another thread while the blocks write it.
    int meterCount() const { return relaxedLoad(meterCount_); }
    /// The gain and the meters for a display on another thread, read as relaxed atomics while the
    /// blocks write them.
    float shownGain() const { return relaxedLoad(gainCurrent_); }
    float shownMeter(int side) const { return relaxedLoad(meters_[side & 1]); }
    /// Sets both meters, as a display that starts again would.
    void setMeters(float value) {
        relaxedStore(meters_[0], value);
        relaxedStore(meters_[1], value);
    }
    /// Whether the master stages of every engine may pass over a silent bus with a settled
    /// compressor (on unless turned off): off, they run in full, for comparisons.
    static void setSkipsSilence(bool on) { skipsSilence_.store(on, std::memory_order_relaxed); }
    /// The blocks whose master stages passed over silence.
    std::int64_t silentBlocks() const { return silentBlocks_; }

    // ---- The renderers (null in a detached engine).
    CompressorS* compressor() const { return compressor_.get(); }
    VoiceScratch* voiceScratch() const { return voiceScratch_.get(); }
    DUVorudV2* synth() const { return synth_.get(); }
    /// Guitar 0 or 1.
    Guitar* guitar(int i) const { return guitars_[static_cast<std::size_t>(i & 1)].get(); }
    /// The raw capture's file with its ring and writer thread.
    AudioCapture* capture() const { return capture_.get(); }

private:
    /// The meters after the block's peaks (bus_.peaks of `channels` channels) were taken.
    void followMeters(int channels);
    bool runCompressor(int frames);
    /// The level's pass, the meters (of `channels`), the compressor and the gain over `frames`
    /// of a bus of +0 that stays +0, when the compressor is settled: only the state they would
    /// move moves. False, with nothing done, when the full stages must run.
    bool passSilence(float gain, int frames, int channels);
    /// After the compressor took `frames` of the bus: whether they were all +0.
    void countSilence(bool silent, int frames);

    Audio::OutputBus& bus_;
    std::unique_ptr<VoiceScratch> voiceScratch_;
    std::unique_ptr<DUVorudV2> synth_;
    std::unique_ptr<CompressorS> compressor_;
    std::array<std::unique_ptr<Guitar>, GuitarRecord::kModels> guitars_;
    std::unique_ptr<AudioCapture> capture_;
    float levelCurrent_ = 0.0f;
    float levelTarget_ = 0.0f;
    int levelTargetOf_ = 0;  // the song level levelTarget_ was worked out from (0 gives 0)
    float gainCurrent_ = 0.0f;
    float gainTarget_ = 0.0f;
    float meters_[2] = {0.0f, 0.0f};
    int meterCount_ = 0;
    // Frames of +0 the compressor has taken since it last took anything else, all at a
    // lookahead of silenceLookahead_ frames.
    std::int64_t compressorSilence_ = 0;
    int silenceLookahead_ = -1;
    std::int64_t silentBlocks_ = 0;
    static inline std::atomic<bool> skipsSilence_{true};
    // The strip of each channel whose meters, and the channel's, last came to rest at 0: they
    // stay there until the strip runs or a guitar note sets them, and are not read meanwhile.
    std::array<const ChannelX*, kStripChannels> restingStrips_{};
};

}  // namespace TQ
