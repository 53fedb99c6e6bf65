// Voice mode's voices rendered side by side: see Synth.h. Nothing here changes a sample; a
// render ahead that might differ from the note's own is put back and rendered again.
#include "engine/sound/synth/Synth.h"

#include <algorithm>
#include <cstring>

namespace TQ::V2 {

namespace {
// A voice is copied and compared as bytes: the state a render began from is known bit for bit
// (padding included, as every copy is a byte copy).
static_assert(std::is_trivially_copyable_v<SynthVoice>);

void copyVoice(SynthVoice& to, const SynthVoice& from) { std::memcpy(&to, &from, sizeof to); }

// to[i] += from[i], four at a time (the build does not vectorise loops by itself).
void addInto(float* to, const float* from, int n) {
    using Floats4 = float __attribute__((vector_size(16)));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats4 a, b;
        std::memcpy(&a, to + i, sizeof a);
        std::memcpy(&b, from + i, sizeof b);
        a += b;
        std::memcpy(to + i, &a, sizeof a);
    }
    for (; i < n; ++i) to[i] += from[i];
}

void swapVoices(SynthVoice& a, SynthVoice& b) {
    alignas(SynthVoice) unsigned char t[sizeof(SynthVoice)];
    std::memcpy(t, &a, sizeof a);
    std::memcpy(&a, &b, sizeof a);
    std::memcpy(&b, t, sizeof b);
}

bool isLadder(const Filter& f) { return f.mode == FilterMode::ladderLow || f.mode == FilterMode::ladderHigh; }

// A render ahead that its note did not take keeps the voice alone for a while: its notes change
// something every block (a pitch slide, a gate just closed).
constexpr std::uint32_t kMissBlocks = 16;
}  // namespace

bool Synth::groupable(int v) const {
    const SynthVoice& voice = voices[static_cast<std::size_t>(v)];
    const VoiceSlot& slot = slots[static_cast<std::size_t>(v)];
    if (slot.channel < 0 || slot.channel >= kChannels) return false;
    if (channelStates[static_cast<std::size_t>(slot.channel)].program >= kPrograms) return false;
    // Only the ladder gains from lanes; aux oscillators read buffers other voices' channels fill.
    const bool ladder = isLadder(voice.filter[0]) || (voice.routing != 0 && isLadder(voice.filter[1]));
    return ladder && !voice.readsAux();
}

void Synth::freeAhead(int entry) {
    AheadRender& a = ahead_[static_cast<std::size_t>(entry)];
    if (a.voice >= 0) aheadOf_[static_cast<std::size_t>(a.voice)] = -1;
    a.voice = -1;
}

void Synth::openAhead(int v) {
    const int e = aheadOf_[static_cast<std::size_t>(v)];
    if (e < 0) return;
    AheadRender& a = ahead_[static_cast<std::size_t>(e)];
    if (a.opened) return;
    swapVoices(voices[static_cast<std::size_t>(v)], a.held);
    a.opened = true;
}

void Synth::cancelAhead(int v) {
    if (v < 0 || v >= kPoly) return;
    const int e = aheadOf_[static_cast<std::size_t>(v)];
    if (e < 0) return;
    AheadRender& a = ahead_[static_cast<std::size_t>(e)];
    if (!a.opened) copyVoice(voices[static_cast<std::size_t>(v)], a.held);
    freeAhead(e);
    ++aheadDropped;
}

void Synth::settleAhead() {
    // Every block asks, mostly with nothing rendered ahead: the voices' entries (one cache line)
    // say so without reading the renders, which lie far apart.
    if (std::all_of(aheadOf_.begin(), aheadOf_.end(), [](std::int8_t e) { return e < 0; })) return;
    for (auto& a : ahead_) {
        if (a.voice < 0) continue;
        // Its note did not ask (another list's note, a note that stopped): rendering it ahead
        // again next block would most likely be thrown away again.
        if (!a.opened) missedIn_[static_cast<std::size_t>(a.voice)] = block + 1;
        cancelAhead(a.voice);
    }
}

SynthVoice& Synth::voiceForNote(int v) {
    v = std::clamp(v, 0, kPoly - 1);
    openAhead(v);
    return voices[static_cast<std::size_t>(v)];
}

bool Synth::renderNoteVoice(int v, float* output, int frames) {
    if (v < 0 || v >= kPoly) return false;
    frames = std::clamp(frames, 0, kMaxFrames);
    const auto index = static_cast<std::size_t>(v);
    SynthVoice& voice = voices[index];
    renderedIn_[index] = block + 1;
    const int e = aheadOf_[index];
    if (e >= 0) {
        openAhead(v);
        AheadRender& a = ahead_[static_cast<std::size_t>(e)];
        storeVoiceValues(v);
        if (a.frames == frames && std::memcmp(&voice, &a.start, sizeof voice) == 0) {
            copyVoice(voice, a.held);
            addInto(output, a.output, frames);
            const bool finished = a.finished;
            freeAhead(e);
            ++aheadTaken;
            return finished;
        }
        freeAhead(e);
        ++aheadDropped;
        missedIn_[index] = block + 1;
    } else {
        storeVoiceValues(v);
    }
    bool finished = false;
    if (groupVoices && frames > 0 && frames <= kGroupFrames && groupable(v) &&
        renderBesideOthers(v, output, frames, finished))
        return finished;
    return renderVoiceFrames(v, output, frames);
}

bool Synth::renderBesideOthers(int v, float* output, int frames, bool& finished) {
    int members[kLadderLanes] = {v};
    float* outs[kLadderLanes] = {groupOutput_};
    int entries[kLadderLanes] = {-1};
    int count = 1;
    const int channel = slots[static_cast<std::size_t>(v)].channel;
    const std::uint32_t now = block + 1;
    // Notes render in the order of their channel's list, which mostly follows the order their
    // voices were bound in: the voices after this one that have not rendered in this block.
    int entry = 0;
    int others = boundVoices_[static_cast<std::size_t>(channel)] - 1;
    for (int k = 1; k < kPoly && count < kLadderLanes && others > 0; ++k) {
        const int w = (v + k) % kPoly;
        const auto i = static_cast<std::size_t>(w);
        if (slots[i].channel != channel) continue;
        --others;
        if (aheadOf_[i] >= 0 || renderedIn_[i] == now) continue;
        if (missedIn_[i] != 0 && now - missedIn_[i] < kMissBlocks) continue;
        if (!groupable(w)) continue;
        while (entry < static_cast<int>(ahead_.size()) && ahead_[static_cast<std::size_t>(entry)].voice >= 0) ++entry;
        if (entry >= static_cast<int>(ahead_.size())) break;
        AheadRender& a = ahead_[static_cast<std::size_t>(entry)];
        copyVoice(a.held, voices[i]);
        storeVoiceValues(w, false);
        if (!groupable(w)) {
            copyVoice(voices[i], a.held);
            continue;
        }
        copyVoice(a.start, voices[i]);
        a.voice = w;
        a.frames = frames;
        a.opened = false;
        aheadOf_[i] = static_cast<std::int8_t>(entry);
        members[count] = w;
        outs[count] = a.output;
        entries[count] = entry;
        ++count;
    }
    if (count == 1) return false;
    copyVoice(triggerStart_, voices[static_cast<std::size_t>(v)]);
    bool done[kLadderLanes] = {};
    for (int m = 0; m < count; ++m) std::fill_n(outs[m], frames, 0.0f);
    const std::uint32_t failed = renderGroup(members, outs, done, count, frames);
    for (int m = 1; m < count; ++m) {
        AheadRender& a = ahead_[static_cast<std::size_t>(entries[m])];
        a.finished = done[m];
        // Rendered again alone when its note asks; the note may also never ask.
        if (failed & (1u << m)) cancelAhead(members[m]);
    }
    if (failed & 1u) {
        copyVoice(voices[static_cast<std::size_t>(v)], triggerStart_);
        finished = renderVoiceFrames(v, output, frames);
        return true;
    }
    addInto(output, groupOutput_, frames);
    finished = done[0];
    return true;
}

std::uint32_t Synth::renderGroup(const int* members, float* const* outs, bool* finished, int count, int frames) {
    std::uint32_t failed = 0;
    // Oscillators, then the filters over the whole call: neither changes at a tick.
    Filter* first[2 * kLadderLanes];
    float* firstSamples[2 * kLadderLanes];
    std::uint32_t firstOwner[2 * kLadderLanes];
    int firstCount = 0;
    Filter* second[kLadderLanes];
    float* secondSamples[kLadderLanes];
    std::uint32_t secondOwner[kLadderLanes];
    int secondCount = 0;
    auto runOrQueue = [&](Filter& f, float* x, int m, Filter** list, float** samples, std::uint32_t* owner, int& n) {
        if (isLadder(f)) {
            list[n] = &f;
            samples[n] = x;
            owner[n] = 1u << m;
            ++n;
        } else {
            f.render(x, frames);
        }
    };
    for (int m = 0; m < count; ++m) {
        SynthVoice& voice = voices[static_cast<std::size_t>(members[m])];
        float* buffer = groupBuffers_[m][0];
        voice.renderOscillators(buffer, frames);
        if (voice.routing >= 2) {
            std::memcpy(groupBuffers_[m][1], buffer, static_cast<std::size_t>(frames) * sizeof(float));
            runOrQueue(voice.filter[1], groupBuffers_[m][1], m, first, firstSamples, firstOwner, firstCount);
        }
        runOrQueue(voice.filter[0], buffer, m, first, firstSamples, firstOwner, firstCount);
    }
    for (int j = 0; j < firstCount; j += kLadderLanes) {
        const int n = std::min(kLadderLanes, firstCount - j);
        const std::uint32_t bad = renderLadders(first + j, firstSamples + j, n, frames, lanes_);
        for (int k = 0; k < n; ++k)
            if (bad & (1u << k)) failed |= firstOwner[j + k];
    }
    // The serial routing's second filter runs on what the first made.
    for (int m = 0; m < count; ++m) {
        SynthVoice& voice = voices[static_cast<std::size_t>(members[m])];
        if (voice.routing == 1)
            runOrQueue(voice.filter[1], groupBuffers_[m][0], m, second, secondSamples, secondOwner, secondCount);
    }
    if (secondCount > 0) {
        const std::uint32_t bad = renderLadders(second, secondSamples, secondCount, frames, lanes_);
        for (int k = 0; k < secondCount; ++k)
            if (bad & (1u << k)) failed |= secondOwner[k];
    }
    // Then each voice's pieces between its own ticks, as renderVoiceFrames cuts them.
    for (int m = 0; m < count; ++m) {
        if (failed & (1u << m)) continue;
        SynthVoice& voice = voices[static_cast<std::size_t>(members[m])];
        float* buffer = groupBuffers_[m][0];
        if (voice.routing >= 2) voice.mixParallel(buffer, groupBuffers_[m][1], frames);
        finished[m] = false;
        int done = 0;
        while (done < frames) {
            if (voice.tickCounter <= 0) {
                if (voice.env[0].state == EnvState::off) finished[m] = true;
                voice.tick();
            }
            const int piece = std::min(frames - done, voice.tickCounter);
            if (!voice.finishPiece(buffer + done, outs[m] + done, piece)) {
                failed |= 1u << m;
                break;
            }
            voice.tickCounter -= piece;
            done += piece;
        }
    }
    return failed;
}

}  // namespace TQ::V2
