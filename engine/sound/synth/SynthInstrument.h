// The internal synthesizer as the sound engine sees it (`DUVorudV2`): every note of an
// instrument on "(Internal Synth)" owns one synth voice for its life, rendered into the note's
// buffer; the channel effects and global effects then run on what the notes hand back. Also the
// engine's master compressor (`CompressorS`), the synth's compressor over the final output.
//
// Construction, reinit, sample-rate and block-length changes and program loading run on the
// engine's thread while no block renders; everything else on the audio thread, allocation-free.
#pragma once

#include "engine/formula/SynthAttributes.h"
#include "engine/instruments/Sample.h"
#include "engine/instruments/SynthPatchXml.h"
#include "engine/sound/SendEffect.h"
#include "engine/sound/synth/PatchBank.h"
#include "engine/sound/speech/PhraseTranslator.h"
#include "engine/sound/synth/Synth.h"

#include <memory>

namespace TQ {

class Note;

class DUVorudV2 : public DUVorudSynth, public SynthPatchStore, public Formula::CodeSynth {
public:
    /// Reads the bank from the library's resource OTHER 576 (an empty bank when there is none)
    /// and initialises the core at 44.1 kHz with it.
    DUVorudV2();
    /// With the given bank bytes instead of the resource (tests, tools); null: the empty bank.
    explicit DUVorudV2(const FileBuffer* bankFile);
    ~DUVorudV2() override;

    void updateLoops() override {}
    int channelCount() const override { return core->channelMode == 1 ? 2 : 1; }
    /// Renders `frames` of the note's voice into outputs[0] (voice mode) or outputs[0..1]
    /// (channel mode), binding a voice on the first call. The frames rendered: 0 once the note
    /// holds no voice (none was free, its voice finished, or a program change took it).
    int render(Note& note, float* const* outputs, int frames);
    /// The note ends: it gives up its voice, which is freed once nobody holds it.
    void releaseVoice(Note& note);
    /// Voice mode: adds a note's rendered stereo frames into the channel input.
    void mixIn(const float* left, const float* right, int start, int frames);
    /// Voice mode: the channel's effect chain over the pending input; its peak level.
    float renderChannel(int channel, int frames) override;
    /// Voice mode, once per block: the global effects added into the output.
    void renderOutput(float* left, float* right, int frames);
    /// Channel mode, once per block: frees voices nobody holds that fell silent.
    void sweepVoices();
    void allNotesOff() override;
    void say(int channel, const char* text) override;

    /// Engine reset: voices, channels and effects afresh; working patches kept.
    void reinit();
    /// Backs the effects' memories before the synthesizer first plays (V2::Synth::
    /// prepareEffectMemory): a song or library that gives it patches calls it, under the song's
    /// lock, off the audio thread.
    void prepareEffectMemory() {
        if (core) core->prepareEffectMemory();
    }
    /// A new rate: voices afresh at that rate, buffers sized for the block. Working patches are
    /// kept (a host may change the rate right after restoring a song that carries them).
    void setSampleRate(double rate, int blockFrames);
    void setBlockSize(int frames);
    /// Bank patch `patch` (0..127) into working patch `slot`; patch 14 gets the sweep adjustment.
    bool loadProgram(int slot, int patch) override;
    /// The default patch into working patch `slot`.
    void resetProgram(int slot) override;
    void setChannelMode(bool on) override {
        core->settleAhead();
        core->channelMode = on ? 1 : 0;
    }
    /// Cell code's view of the channels' programs and the working patches.
    int channelPatch(int channel) const override;
    float* patchParameter(int patch, int index) override;
    float* globalParameter(int index) override;
    V2::Modulation* modulations(int patch, std::int32_t*& count) override;
    /// The working patches as the song's XML reads and writes them: what plays.
    bool getPatch(int slot, SynthPatchRecord& out) const override;
    bool setPatch(int slot, const SynthPatchRecord& in) override;

    V2::PatchBank bank;
    std::unique_ptr<V2::Synth> core;
    Speech::PhraseTranslator phrases;  // the speech built-in's, for the channel records
    bool pendingInput = false;
    bool outputPresent = false;

private:
    // A note rendered a voice since freeUnrendered last went through the voices.
    bool voicesRendered_ = false;
    // The core's buffers hold zeros over clearedFrames_ frames: renderOutput cleared them and
    // nothing rendered or mixed into them since.
    bool buffersClear_ = false;
    int clearedFrames_ = -1;

    void initialise(const FileBuffer* bankFile);
    /// Frees the bound voices no note rendered since the last sweep: their notes ended without
    /// giving them up (a stop, a reset of the note pools), and nothing else would free them.
    void freeUnrendered();
    bool holds(const Note& note) const;
};

/// The master compressor: peak, stereo, autogain, 2822 frames of lookahead, threshold 2.706,
/// full ratio. Its settings are fixed; the lookahead does not follow the sample rate.
class CompressorS : public SendEffect {
public:
    /// Mode (peak), stereo, autogain, lookahead, threshold, ratio, attack, release, output gain.
    static constexpr float kSettings[9] = {1, 1, 1, 64, 108, 128, 10, 128, 64};

    CompressorS();
    /// What the fixed settings do to a signal whose peak stays below `unityLevel()`: it comes out
    /// `kDelayFrames` later, scaled by 1 / `unityLevel()` (autogain turns the threshold into full
    /// scale). Louder signals are limited to about 1.0.
    static constexpr int kDelayFrames = static_cast<int>(44.1f * kSettings[3]);
    static float unityLevel();
    /// In place over the two output arrays.
    void process(float* const* outputs, int outputChannels, int frames) override;
    /// process, then every output sample multiplied by `scale`, as a pass after it would: the
    /// master's gain taken in the compressor's own pass.
    void processScaled(float* const* outputs, int outputChannels, int frames, float scale);
    /// processScaled over two channels of `frames` +0 samples when its delay has taken only +0
    /// for the last `silentFrames` frames, all at a lookahead of `countedLookahead` frames, and
    /// the rest of its state is settled: the state moves as that block would move it and true
    /// (the samples stay +0 for a finite non-negative scale). False, with nothing done, otherwise.
    bool passSilence(int frames, std::int64_t silentFrames, int countedLookahead);

    V2::Compressor compressor;
    float parameters[9] = {kSettings[0], kSettings[1], kSettings[2], kSettings[3], kSettings[4],
                           kSettings[5], kSettings[6], kSettings[7], kSettings[8]};

private:
    void render(float* const* outputs, int outputChannels, int frames, const float* scale);

    std::unique_ptr<float[]> levels_;
};

}  // namespace TQ
