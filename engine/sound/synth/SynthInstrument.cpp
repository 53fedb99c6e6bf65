/*
 * Plays notes through a V2 synthesizer core, and runs a compressor over finished output. render
 * binds a note to a free voice on its first call and afterwards renders that voice. mixIn gathers
 * note output in one shared input buffer, which renderChannel processes and empties, so each
 * channel must be rendered before the next one's notes are mixed in. renderOutput or sweepVoices
 * then ends the block, frees voices that no note rendered and advances core->block, the counter
 * that the once-per-block marks are compared with. The remaining methods edit the core's working
 * patches, globals, phrases and rate.
 */
#include "engine/sound/synth/SynthInstrument.h"

#include "engine/instruments/Instrument.h"
#include "engine/io/FileBuffer.h"
#include "engine/sound/ChannelX.h"
#include "engine/sound/Note.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ {

using V2::kPoly;

// If the resource cannot be loaded, the bank keeps what its own init gave it and the core still
// starts.
DUVorudV2::DUVorudV2() {
    FileBuffer resource;
    initialise(resource.loadResource(576, "OTHER") ? &resource : nullptr);
}

DUVorudV2::DUVorudV2(const FileBuffer* bankFile) { initialise(bankFile); }

DUVorudV2::~DUVorudV2() = default;

// The bank comes first because the core is initialised from its memory and then takes its globals.
void DUVorudV2::initialise(const FileBuffer* bankFile) {
    bank.init();
    if (bankFile && bankFile->data) bank.load(*bankFile);
    core = std::make_unique<V2::Synth>();
    core->init(bank.memory(), 44100);
    core->setGlobals(bank.globals());
    pendingInput = outputPresent = false;
}

// The index alone does not prove ownership, since a voice can be freed and bound again. A note
// bound to voice 3 with serial 10 no longer holds it once another note has bound voice 3 with
// serial 11. The range test must precede the array reads, because a note without a voice carries
// -1.
bool DUVorudV2::holds(const Note& note) const {
    const int v = note.synthVoice;
    return v >= 0 && v < kPoly && core->slots[static_cast<std::size_t>(v)].channel >= 0 &&
           core->serials[static_cast<std::size_t>(v)] == note.synthSerial;
}

// Returns 0 once the note has no voice, otherwise the clamped frame count. The call in which a
// voice finishes still returns its frames, as they hold the last samples; the next call returns 0.
int DUVorudV2::render(Note& note, float* const* outputs, int frames) {
    V2::Synth& s = *core;
    buffersClear_ = false;
    frames = std::clamp(frames, 0, V2::kMaxFrames);
    const int channel = std::clamp(note.processor ? note.processor->channel : 64, 0, V2::kChannels - 1);
    // Keys wrap into 0 to 127, so 130 plays as 2; a negative playedKey becomes -1.
    const int key = note.playedKey >= 0 ? (note.playedKey & 0x7F) : -1;
    if (!note.synthStarted) {
        // Set before the search for a voice, so a note that finds none free stays silent and does
        // not try again in a later block.
        note.synthStarted = true;
        V2::ChannelState& state = s.channelStates[static_cast<std::size_t>(channel)];
        // A note without an instrument gives -1, stored as 255.
        const std::uint8_t program = static_cast<std::uint8_t>(note.instrument ? note.instrument->MIDIProgram : -1);
        if (state.program != program) {
            state.program = program;
            // Voices still sounding with the old program are freed; their notes then fail holds
            // and stop.
            for (int v = 0; v < kPoly; ++v)
                if (s.slots[static_cast<std::size_t>(v)].channel == channel) s.freeVoice(v);
        }
        std::fill_n(state.controllers, 6, 0);
        for (int v = 0; v < kPoly; ++v) {
            V2::VoiceSlot& slot = s.slots[static_cast<std::size_t>(v)];
            // The first unbound slot is taken. A sounding voice is not stolen, so with all slots
            // bound the loop ends without a voice.
            if (slot.channel >= 0) continue;
            // A voice freed since it was rendered ahead starts from where its last note left it.
            s.cancelAhead(v);
            slot.references += 1;
            s.bindVoice(v, channel);
            s.lastVoice[static_cast<std::size_t>(channel)] = v;
            s.serials[static_cast<std::size_t>(v)] = s.allocationCounter++;
            note.synthVoice = static_cast<std::int16_t>(v);
            note.synthSerial = s.serials[static_cast<std::size_t>(v)];
            s.storeVoiceValues(v);
            const int volume = note.cellVolume;
            // Cell volume 0 to 63 doubles into velocity, so 32 gives 64 and 63 gives 126; 64 and
            // above give 127, and a negative volume gives 0.
            const float velocity = volume < 0 ? 0.0f : volume < 64 ? 2.0f * static_cast<float>(volume) : 127.0f;
            s.voices[static_cast<std::size_t>(v)].noteOn(static_cast<float>(key), velocity);
            V2::SynthChannel& record = s.channels[static_cast<std::size_t>(channel)];
            // Several notes starting on one channel in the same block, such as a chord, start the
            // phrase once.
            if (record.speech.hasPhrase() && record.speechStarted != s.block) {
                record.speechStarted = s.block;
                record.speech.noteOn();
            }
            break;
        }
    }
    // A note whose voice was taken (a program change on its channel freed it and another note
    // bound it since) stops at once instead of driving someone else's voice.
    if (!holds(note)) {
        note.synthVoice = -1;
        return 0;
    }
    const int v = note.synthVoice;
    // This mark keeps the voice bound through the next freeUnrendered, which clears it again, so a
    // note must render in every block to keep its voice.
    s.slots[static_cast<std::size_t>(v)].rendered = true;
    voicesRendered_ = true;
    // If the voice was rendered ahead, voices[v] holds its state after that render. voiceForNote
    // swaps the starting state back in, so the key and gate written below land there and
    // renderNoteVoice can compare them with what the render ahead assumed.
    V2::SynthVoice& voice = s.voiceForNote(v);
    // Written on every call, so a changing pitchOffset bends a sounding note: key 60 with offset
    // 0.5 gives 60.5.
    voice.key = static_cast<float>(key) + note.pitchOffset;
    if (note.current.flags & VoiceFlag::kReleased) {
        // The speech hears the release once, as the gate closes, and once per block for all
        // voices of its channel record: a second note-off would send a released voice back to
        // its phrase start.
        const int pitch = note.cell.hasPitch() ? note.cell.note() : -1;
        V2::SynthChannel& record = s.channels[static_cast<std::size_t>(channel)];
        if (voice.gate && (pitch == Pitch::kCut || pitch == Pitch::kOff) && record.speech.hasPhrase() &&
            record.speechReleased != s.block) {
            record.speechReleased = s.block;
            record.speech.noteOff();
        }
        // Closed only after the speech test, which reads the gate to recognise the first released
        // call.
        voice.gate = false;
    }
    if (s.channelMode == 1) {
        float* right = outputs[1] ? outputs[1] : outputs[0];
        if (!s.renderVoiceThroughChannel(v, outputs[0], right, frames)) note.synthVoice = -1;
        return frames;
    }
    s.updateGlobals();
    // True means the voice has finished. It is freed at once and the note lets go of its index, so
    // a later release cannot touch the slot's next user.
    if (s.renderNoteVoice(v, outputs[0], frames)) {
        s.freeVoice(v);
        note.synthVoice = -1;
    }
    return frames;
}

// A note that lost its voice fails holds, so the reference count of the voice's new owner stays
// untouched.
void DUVorudV2::releaseVoice(Note& note) {
    if (holds(note)) {
        V2::VoiceSlot& slot = core->slots[static_cast<std::size_t>(note.synthVoice)];
        if (slot.references > 0) --slot.references;
        // Nobody holds it any more: in voice mode nothing else would ever free it.
        if (slot.references == 0 && core->channelMode != 1) core->freeVoice(note.synthVoice);
    }
    note.synthVoice = -1;
}

// The first call after a channel was rendered clears the input, and later calls add to it. frames
// is the end position, not a count from start: start 3 and frames 10 mix positions 3 to 6
// together, then 7 to 9 singly. Without a right signal the left one feeds both sides.
void DUVorudV2::mixIn(const float* left, const float* right, int start, int frames) {
    V2::AudioBuffer& input = core->buffer(V2::BufferId::channel);
    buffersClear_ = false;
    if (!pendingInput) input.clear(frames);
    core->guardBuffers(false);
    input.frames = std::max(input.frames, frames);
    const float* r = right ? right : left;
    // Every note's frames pass here: interleaved four frames at a time.
    using Floats4 = float __attribute__((vector_size(16)));
    const int end = std::min(frames, V2::kMaxFrames);
    int i = std::max(start, 0);
    for (; i + 4 <= end; i += 4) {
        Floats4 l, rr, a, b;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&rr, r + i, sizeof rr);
        std::memcpy(&a, input.data + 2 * i, sizeof a);
        std::memcpy(&b, input.data + 2 * i + 4, sizeof b);
        // Indices 4 to 7 pick from rr, so a receives L0 R0 L1 R1 and b receives L2 R2 L3 R3.
        a += __builtin_shufflevector(l, rr, 0, 4, 1, 5);
        b += __builtin_shufflevector(l, rr, 2, 6, 3, 7);
        std::memcpy(input.data + 2 * i, &a, sizeof a);
        std::memcpy(input.data + 2 * i + 4, &b, sizeof b);
    }
    for (; i < end; ++i) {
        input.data[2 * i] += left[i];
        input.data[2 * i + 1] += r[i];
    }
    pendingInput = true;
}

// Returns the level the channel reports, or 0 without processing when nothing was mixed in. One
// nonzero level is enough for renderOutput to run the globals.
float DUVorudV2::renderChannel(int channel, int frames) {
    // The channel's notes have rendered: voices rendered ahead for notes that did not ask go back
    // (the channel's values read its last voice).
    core->settleAhead();
    if (!pendingInput) return 0.0f;
    channel = std::clamp(channel, 0, V2::kChannels - 1);
    core->storeChannelValues(channel);
    const float level = core->channels[static_cast<std::size_t>(channel)].process(frames, true);
    if (level != 0.0f) outputPresent = true;
    // The buffer is shared by all channels, so it is emptied before the next one mixes into it.
    core->buffer(V2::BufferId::channel).clear(frames);
    pendingInput = false;
    return level;
}

// A voice rendered in one block has its mark cleared here and survives; if its note does not
// render it in the next block, the next pass frees it.
void DUVorudV2::freeUnrendered() {
    core->settleAhead();
    // No voice bound and none rendered since the last pass: no slot to free and no mark to
    // clear. Songs that never play the synthesizer pass every block here.
    if (!voicesRendered_ && core->boundVoiceCount() == 0) return;
    for (int v = 0; v < kPoly; ++v) {
        V2::VoiceSlot& slot = core->slots[static_cast<std::size_t>(v)];
        if (slot.channel >= 0 && !slot.rendered) core->freeVoice(v);
        slot.rendered = false;
    }
    voicesRendered_ = false;
}

// With no channel level in this block, left and right are left untouched.
void DUVorudV2::renderOutput(float* left, float* right, int frames) {
    freeUnrendered();
    if (outputPresent) {
        core->renderGlobals(left, right, frames);
        // Rendering the globals writes to the buffers, so the next silent block must clear them
        // again. A changed block length also forces a clear, as the earlier one covered only
        // clearedFrames_ frames.
        buffersClear_ = false;
    } else if (!buffersClear_ || frames != clearedFrames_) {
        // Cleared once after the last sound: blocks that render nothing into them find them so.
        core->clearBuffers(frames);
        buffersClear_ = true;
        clearedFrames_ = frames;
    }
    outputPresent = false;
    // Advanced last, because settling above stamps missed voices with the number of the block now
    // ending.
    ++core->block;
}

// Here a voice that is still being rendered is also freed once no note references it and its last
// level is zero. The level is reset after the test, so an unreferenced voice stays only if a
// nonzero level is stored again before the next sweep.
void DUVorudV2::sweepVoices() {
    freeUnrendered();
    for (int v = 0; v < kPoly; ++v) {
        V2::VoiceSlot& slot = core->slots[static_cast<std::size_t>(v)];
        if (slot.channel >= 0 && slot.references == 0 && slot.lastLevel == 0.0f) core->freeVoice(v);
        slot.lastLevel = 0.0f;
    }
    ++core->block;
}

void DUVorudV2::allNotesOff() {
    // Must come before the gates are closed: cancelling an unopened render ahead copies the held
    // state over the voice, which would open its gate again.
    core->settleAhead();
    for (auto& v : core->voices) v.gate = false;
    for (auto& c : core->channels)
        if (c.speech.hasPhrase()) c.speech.noteOff();
}

// A negative channel gives the phrase to every channel. Text that translates to nothing leaves the
// present phrases in place.
void DUVorudV2::say(int channel, const char* text) {
    if (channel >= V2::kChannels) return;
    const char* phrase = phrases.translate(text);
    if (!phrase) return;
    if (channel >= 0) {
        core->channels[static_cast<std::size_t>(channel)].speech.setPhrase(phrase);
        return;
    }
    for (auto& c : core->channels) c.speech.setPhrase(phrase);
}

// Restarts the core at its current rate and drops input not yet rendered.
void DUVorudV2::reinit() {
    buffersClear_ = false;
    core->init(nullptr, core->sampleRate);
    pendingInput = outputPresent = false;
}

void DUVorudV2::setSampleRate(double rate, int blockFrames) {
    // The small addition keeps a rate just under a whole number from being truncated down:
    // 44099.9995 becomes 44100. The clamp keeps the conversion within int range.
    const int r = static_cast<int>(std::clamp(rate + 0.001, 0.0, 1.0e7));
    if (r <= 0) return;
    buffersClear_ = false;
    // Without a patch map the working patches stay: a song's own patches survive.
    core->init(nullptr, r);
    core->setGlobals(bank.globals());
    core->resizeBuffers(blockFrames);
}

void DUVorudV2::setBlockSize(int frames) {
    buffersClear_ = false;
    core->resizeBuffers(frames);
}

// Replaces the working patch in slot with a bank record, discarding edits made to that slot.
bool DUVorudV2::loadProgram(int slot, int patch) {
    if (slot < 0 || slot >= V2::kPrograms || patch < 0 || patch >= V2::kPrograms) return false;
    V2::Patch& working = core->patches[static_cast<std::size_t>(slot)];
    V2::convertPatch(working, bank.record(patch));
    // Tested on the record, not the slot, so record 14 gets these values wherever it is loaded.
    if (patch == 14) {
        // The library's sweep instrument: a lower, resonant cutoff with a slow LFO over it.
        working.voice[21] = 98.0f;
        working.voice[22] = 90.0f;
        working.voice[47] = 14.0f;
        working.voice[50] = 70.0f;
    }
    return true;
}

void DUVorudV2::resetProgram(int slot) {
    if (slot < 0 || slot >= V2::kPrograms) return;
    V2::convertPatch(core->patches[static_cast<std::size_t>(slot)], bank.defaultRecord());
}

// 255 answers an invalid channel, and is also what a channel holds after a note without an
// instrument.
int DUVorudV2::channelPatch(int channel) const {
    if (channel < 0 || channel >= V2::kChannels) return 255;
    return core->channelStates[static_cast<std::size_t>(channel)].program;
}

// One flat index covers the voice parameters, then the channel parameters, with polyphony at the
// last index; indices between those ranges give null. The pointer leads into the working patch, so
// writes through it bypass the range hold that setPatch applies.
float* DUVorudV2::patchParameter(int patch, int index) {
    if (patch < 0 || patch >= V2::kPrograms) return nullptr;
    V2::Patch& p = core->patches[static_cast<std::size_t>(patch)];
    if (index >= 0 && index < V2::kVoiceParameters) return &p.voice[index];
    if (index >= V2::kVoiceParameters && index < V2::kVoiceParameters + V2::kChannelParameters)
        return &p.channel[index - V2::kVoiceParameters];
    if (index == V2::kPatchParameters - 1) return &p.polyphony;
    return nullptr;
}

float* DUVorudV2::globalParameter(int index) {
    if (index < 0 || index >= V2::kGlobalParameters) return nullptr;
    return &core->globals[index];
}

// count is pointed at the patch's own counter, so the caller can change the list length in place.
// An invalid patch leaves count as it was.
V2::Modulation* DUVorudV2::modulations(int patch, std::int32_t*& count) {
    if (patch < 0 || patch >= V2::kPrograms) return nullptr;
    V2::Patch& p = core->patches[static_cast<std::size_t>(patch)];
    count = &p.modulationCount;
    return p.modulations;
}

// Voice values come first in out.values and channel values follow, the order setPatch reads. All
// modulation entries are copied; count tells how many are in use.
bool DUVorudV2::getPatch(int slot, SynthPatchRecord& out) const {
    if (slot < 0 || slot >= V2::kPrograms) return false;
    const V2::Patch& p = core->patches[static_cast<std::size_t>(slot)];
    std::copy_n(p.voice, V2::kVoiceParameters, out.values);
    std::copy_n(p.channel, V2::kChannelParameters, out.values + V2::kVoiceParameters);
    std::copy_n(p.modulations, V2::kModulations, out.modulations);
    out.count = p.modulationCount;
    return true;
}

bool DUVorudV2::setPatch(int slot, const SynthPatchRecord& in) {
    if (slot < 0 || slot >= V2::kPrograms) return false;
    V2::Patch& p = core->patches[static_cast<std::size_t>(slot)];
    for (int i = 0; i < V2::kVoiceParameters + V2::kChannelParameters; ++i) {
        // The table shares the flat index of in.values, so each value is held by its own entry
        // before it is stored.
        const float v = V2::holdParameter(V2::kPatchTable[static_cast<std::size_t>(i)], in.values[i]);
        (i < V2::kVoiceParameters ? p.voice[i] : p.channel[i - V2::kVoiceParameters]) = v;
    }
    std::copy_n(in.modulations, V2::kModulations, p.modulations);
    // Keeps the count within the modulation array whatever the record says: -1 becomes 0.
    p.modulationCount = std::clamp(in.count, 0, V2::kModulations);
    return true;
}

//==================================================================================================
// Master compressor

CompressorS::CompressorS() : SendEffect(nullptr, 0.01f), levels_(new float[2 * V2::kMaxFrames]()) {
    compressor.prepare(levels_.get(), 44.1f);
    compressor.reset();
}

// Taken from kSettings, so it does not follow later changes to parameters.
float CompressorS::unityLevel() { return V2::Compressor::thresholdLevel(kSettings[4]); }

void CompressorS::process(float* const* outputs, int outputChannels, int frames) {
    render(outputs, outputChannels, frames, nullptr);
}

void CompressorS::processScaled(float* const* outputs, int outputChannels, int frames, float scale) {
    render(outputs, outputChannels, frames, &scale);
}

// Returns true when a silent block was skipped instead of rendered. The silence must have
// outlasted the lookahead: with a lookahead of 220 frames, 128 silent frames are too few, while
// 256 pass if the compressor is at rest. On false the block has not been advanced and still needs
// rendering.
bool CompressorS::passSilence(int frames, std::int64_t silentFrames, int countedLookahead) {
    const float* p = parameters;
    compressor.set(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
    // A delay that grew holds frames taken before the count began. Settling finds whether the
    // followers rest.
    compressor.settleFollowers();
    if (compressor.lookahead != countedLookahead || silentFrames < compressor.lookahead || !compressor.restsOnSilence())
        return false;
    compressor.skipSilence(frames);
    return true;
}

// Settings are applied even when there is no output to process. With a single output the same
// buffer serves as both left and right, and a null scale means plain processing.
void CompressorS::render(float* const* outputs, int outputChannels, int frames, const float* scale) {
    const float* p = parameters;
    compressor.set(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
    if (!outputs || !outputs[0]) return;
    float* right = outputChannels > 1 && outputs[1] ? outputs[1] : outputs[0];
    compressor.renderPlanar(outputs[0], right, std::clamp(frames, 0, V2::kMaxFrames), scale);
}

}  // namespace TQ
