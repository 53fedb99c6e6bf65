// Offline renders through the preview player: a pattern selection, tick by tick, into a sample's
// content (sample voices, the synthesizer's notes and the guitars', without the master stages);
// an instrument's preview note. Both run on the user-interface thread and take the song's lock
// per tick (selection) or per block (preview), so live blocks go on between them.
#include "engine/core/Engine.h"

#include "engine/core/PlaybackCells.h"
#include "engine/core/PreviewPlayer.h"
#include "engine/instruments/SampleData.h"
#include "engine/model/Module.h"
#include "engine/model/Selection.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/synth/Synth.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "platform/Mutex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace TQ {

namespace {

constexpr int kRenderWaitMs = 1000;
// How long a render waits for another one to finish with the preview player.
constexpr int kPlayerWaitMs = 10000;

// A row's speed and tempo as the pattern's playlist plays it.
struct RowTiming {
    double speed = 0.0, tempo = 0.0;
};

// Frames of one row at `tempo` (its size when negative), or 0 when a factor is 0 or not finite.
double rowFrames(double tempo, double rate, double rowsPerQuarter) {
    tempo = std::fabs(tempo);
    if (!std::isfinite(tempo) || !std::isfinite(rate) || !std::isfinite(rowsPerQuarter) || tempo == 0.0 ||
        rate <= 0.0 || rowsPerQuarter <= 0.0)
        return 0.0;
    return 1.0 / (tempo / 60.0 / rate * rowsPerQuarter);
}

// The tempo a segment holds: the song's own where no tempo command set it.
double segmentTempo(const TempoSegment& segment, const Module& song) {
    return segment.time == -1.0 ? song.tempo : segment.tempo;
}

// The first item of the playlist that plays `row`; -1 when none does.
int itemOfRow(const Playlist& list, int row) {
    for (int i = 0; i < list.count; ++i)
        if (list.items[static_cast<std::size_t>(i)].row == row) return i;
    return -1;
}

}  // namespace

bool Engine::ensurePreviewPlayer() {
    if (!previewPlayer_ && slots_ && global_) previewPlayer_ = std::make_unique<PreviewPlayer>(*this);
    // The rate and song may have changed since the player was made.
    if (previewPlayer_) previewPlayer_->follow(slots_->environment);
    return previewPlayer_ != nullptr;
}

namespace {

// The synthesizer and guitars of one offline render: its own, so that its notes never sound
// through (nor take voices or strings of) the live ones, which go on playing between its ticks.
// Each is made only when the selection plays an instrument of it, with the live one's working
// patches, global settings and guitar settings copied under the song's lock.
struct OfflineRenderers {
    std::unique_ptr<DUVorudV2> synth;
    std::array<std::unique_ptr<Guitar>, 2> guitars;

    bool any() const { return synth || guitars[0] || guitars[1]; }

    // Renders what the synthesizer's global effects and the guitars hold for the piece into
    // both channels, as the master bus does after the voices.
    void render(float* left, float* right, int frames) {
        if (synth) {
            if (synth->core->channelMode == 1) {
                synth->sweepVoices();
            } else {
                synth->renderOutput(left, right, frames);
            }
        }
        float* outputs[2] = {left, right};
        for (auto& guitar : guitars)
            if (guitar) guitar->renderOutput(outputs, 2, frames);
    }
};

// The instruments the cells of the selection's rectangle (and its channels' own instruments,
// which cells without one play) name: whether they play the synthesizer and each guitar.
void findRenderers(const Module& song, Pattern* pattern, const Selection& s, bool& synth,
                   std::array<bool, 2>& guitars) {
    auto take = [&](int number) {
        if (number < 1) return;
        const Instrument& instrument = song.instruments.at(number - 1);
        const int guitar = instrument.internalGuitar();
        if (guitar >= 0) {
            guitars[static_cast<std::size_t>(guitar & 1)] = true;
        } else if (instrument.usesInternalSynth()) {
            synth = true;
        }
    };
    const int lastTrack = std::min(s.lastTrack, PlaybackSlot::kChannels - 1);
    for (int c = std::max(s.firstTrack, 0); c <= lastTrack; ++c) {
        if (c < kChannels) take(song.channels[static_cast<std::size_t>(c)].instrument);
        for (int k = std::max(s.firstRow, 0); pattern && k <= s.lastRow; ++k) {
            const DUVorudRow* cell = playbackCell(pattern, c, k);
            if (!cell) continue;
            take(cell->instrument);
            if (cell->hasFilledSubrows())
                for (const DUVorudSubrow& sub : *cell->subrows()) take(sub.instrument);
        }
    }
}

}  // namespace

bool Engine::renderSelection(const Selection& selection, SampleData& target) {
    // The target takes the render's length at the engine's rate, in 32-bit scale.
    const auto size = [&](std::int64_t length) {
        if (length > SampleData::kMaxFrames - 16) return false;
        const auto frames = static_cast<std::int32_t>(length);
        const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate_));
        if (frames != target.frames || target.sampleRate != rate || target.channels != 2 || !target.buffer.channel[1])
            if (!target.resize(2, 32, rate, frames)) return false;
        target.buffer.scale = static_cast<float>(std::ldexp(1.0, -32));
        return true;
    };
    std::int64_t length = -1;
    bool sized = true;
    std::int64_t at = 0;
    const bool whole = renderSelection(
        selection,
        [&](const float* left, const float* right, int n) {
            // The length is known before the first piece: the target is sized once.
            if (at == 0) sized = size(length);
            if (!sized) return false;
            std::copy_n(left, n, target.buffer.channel[0] + at);
            std::copy_n(right, n, target.buffer.channel[1] + at);
            at += n;
            return true;
        },
        &length);
    if (!sized || length < 0) return false;
    // Nothing was handed over: the target still takes the empty render.
    if (length == 0 && !size(0)) return false;
    return whole;
}

bool Engine::renderSelection(const Selection& selection, const RenderSink& sink, std::int64_t* length) {
    if (length) *length = -1;
    if (!module || !selection.active()) return false;
    // One render at a time uses the player, from whichever thread.
    MutexLock render(renderLock_, kPlayerWaitMs);
    if (!render.taken() || !ensurePreviewPlayer()) return false;
    Selection s = selection;
    s.orderCorners();
    if (s.pattern < 0 || s.pattern >= kPatternPlaylists || !patternPlaylists_[static_cast<std::size_t>(s.pattern)])
        return false;
    Playlist& list = *patternPlaylists_[static_cast<std::size_t>(s.pattern)];
    const double rate = sampleRate_;
    const double rowsPerQuarter = module->rowsPerQuarter;
    // A row's timing; the caller holds the song's lock, under which builds hand a new playlist
    // over (the user-interface thread rebuilds them while a worker may render). False when the
    // row is not played.
    auto timing = [&](int row, RowTiming& out) {
        const int item = itemOfRow(list, row);
        if (item < 0) return false;
        out.speed = list.items[static_cast<std::size_t>(item)].speed;
        out.tempo = segmentTempo(list.segmentAt(item), *module);
        return true;
    };

    // The length: every row the pattern's playlist plays, at the tempo it plays at.
    double rows = 0.0;
    {
        // Read whole under the song's lock: a length counted without some rows is no render.
        MutexLock lock(*module, kRenderWaitMs);
        if (!lock.taken()) return false;
        for (int r = s.firstRow; r <= s.lastRow; ++r) {
            RowTiming t;
            if (timing(r, t)) rows += std::trunc(rowFrames(t.tempo, rate, rowsPerQuarter));
        }
    }
    // Far beyond any song (a day at 384 kHz): a length that cannot be counted is no render.
    if (!(rows <= 3.4e10)) return false;
    const auto frames = static_cast<std::int64_t>(rows);
    if (length) *length = frames;

    PreviewPlayer& player = *previewPlayer_;
    PlaybackSlot& slot = player.slot;
    const int lastTrack = std::min(s.lastTrack, PlaybackSlot::kChannels - 1);
    // The channels that play (muted ones stay silent), and the renderers they need.
    std::vector<int> channels;
    bool synth = false;
    std::array<bool, 2> playsGuitar{};
    {
        MutexLock lock(*module, kRenderWaitMs);
        if (!lock.taken()) return false;
        for (int c = std::max(s.firstTrack, 0); c <= lastTrack; ++c)
            if ((module->channels[static_cast<std::size_t>(c)].active & 1) != 0) channels.push_back(c);
        findRenderers(*module, module->pattern(s.pattern), s, synth, playsGuitar);
    }
    // Made without the song's lock (the synthesizer's voices and the guitars' bodies take a
    // while), then given the live ones' patches and settings under it.
    OfflineRenderers renderers;
    if (synth && master_.synth()) {
        renderers.synth = std::make_unique<DUVorudV2>();
        renderers.synth->setSampleRate(rate, PreviewPlayer::kFrames);
    }
    for (int i = 0; i < 2; ++i)
        if (playsGuitar[static_cast<std::size_t>(i)] && master_.guitar(i))
            // It plays through the song's record of the guitar's channel, as the live one does.
            renderers.guitars[static_cast<std::size_t>(i)] = std::make_unique<Guitar>(master_.guitar(i)->settings);
    if (renderers.any()) {
        MutexLock lock(*module, kRenderWaitMs);
        if (!lock.taken()) return false;
        if (renderers.synth) {
            const V2::Synth& live = *master_.synth()->core;
            renderers.synth->core->patches = live.patches;
            std::copy(std::begin(live.globals), std::end(live.globals), renderers.synth->core->globals);
            renderers.synth->core->channelMode = live.channelMode;
        }
        for (int i = 0; i < 2; ++i)
            if (Guitar* guitar = renderers.guitars[static_cast<std::size_t>(i)].get())
                guitar->parameters = master_.guitar(i)->parameters;
    }
    // The strings take the settings at the render's rate.
    for (auto& guitar : renderers.guitars)
        if (guitar) guitar->setSampleRate(rate);
    // The player's notes reach the render's guitars only, whatever its slot held before.
    const std::array<Guitar*, 2> heldGuitars = {player.environment.guitars[0], player.environment.guitars[1]};
    for (int i = 0; i < 2; ++i) player.environment.guitars[i] = renderers.guitars[static_cast<std::size_t>(i)].get();
    for (int c : channels) player.resetVoices(c);

    // One piece's mix, handed on before the next: the render holds no more than this whatever its
    // length. Each channel adds into it from silence, as into a cleared sample.
    std::vector<float> mix[2] = {std::vector<float>(PreviewPlayer::kFrames),
                                 std::vector<float>(PreviewPlayer::kFrames)};
    std::int64_t d = 0;
    bool going = true;  // the sink still takes pieces
    const auto add = [&](int n) {
        for (int ch = 0; ch < 2; ++ch) {
            float* out = mix[ch].data();
            const float* in = player.output[ch].data;
            for (int i = 0; i < n; ++i) out[i] += in[i];
        }
    };
    const auto clearMix = [&](int n) {
        for (auto& side : mix) std::fill_n(side.data(), n, 0.0f);
    };
    const auto hand = [&](int n) {
        if (going && n > 0) going = sink(mix[0].data(), mix[1].data(), n);
    };

    // Row by row and tick by tick, every channel of a piece before the next piece, as blocks
    // play them: the synthesizer and the guitars sound all their notes at once.
    bool whole = true;
    for (int k = s.firstRow; k <= s.lastRow && d < frames && !channels.empty() && going; ++k) {
        RowTiming timed;
        {
            MutexLock reading(*module, kRenderWaitMs);
            if (!reading.taken() || !timing(k, timed)) continue;
        }
        const double speed = timed.speed;
        const double tempo = timed.tempo;
        const double row = rowFrames(tempo, rate, rowsPerQuarter);
        if (row <= 0.0 || !std::isfinite(speed) || speed < 1.0) continue;
        const int ticks = static_cast<int>(speed);
        const auto tick = static_cast<std::int64_t>(row / ticks);
        if (tick <= 0) continue;  // a tick shorter than a frame renders nothing
        slot.row = k;
        slot.setTempo(tempo);
        slot.setSpeed(ticks);
        for (int t = 0; t < ticks && d < frames && going; ++t) {
            // A tick longer than the player's output renders in pieces; its cells play with the
            // first.
            for (std::int64_t done = 0; done < tick && d < frames && going;) {
                const int piece = static_cast<int>(std::min<std::int64_t>(tick - done, PreviewPlayer::kFrames));
                // A tick crossing the end adds what fits.
                const int n = static_cast<int>(std::min<std::int64_t>(piece, frames - d));
                clearMix(n);
                if (module->lock(kRenderWaitMs)) {
                    // The pattern and its cells are looked up under the lock each time: an edit
                    // between two pieces may have replaced them.
                    Pattern* pattern = module->pattern(s.pattern);
                    slot.pattern = pattern;
                    VoiceContext context = slot.voiceContext(module);
                    context.synth = renderers.synth.get();
                    for (int c : channels) {
                        if (done == 0) {
                            const DUVorudRow* cell = pattern ? playbackCell(pattern, c, k) : nullptr;
                            const DUVorudSubrow* played = !cell ? nullptr : (t == 0 ? cell : cell->findSubrow(t));
                            slot.tick = t;
                            if (t == 0) slot.playCell(c, module, 0, 0, played ? *played : defaultRow(), s.pattern);
                            else if (played) slot.playCell(c, module, 0, 0, *played, s.pattern);
                        }
                        slot.updateChannel(c, module, 0, piece);
                        player.clearOutput(piece);
                        ChannelVoices& voices = slot.voices[static_cast<std::size_t>(c)];
                        // Only notes with frames to play render; they are marked as the render's.
                        if (voices.head() && voices.head()->countFrames(true) > 0) {
                            voices.flagHeadGroup(VoiceFlag::kRender);
                            voices.renderInto(context, player.output[0].data, player.output[1].data, piece,
                                              *player.scratch);
                        }
                        add(n);
                    }
                    if (renderers.any()) {
                        player.clearOutput(piece);
                        renderers.render(player.output[0].data, player.output[1].data, piece);
                        add(n);
                    }
                    module->unlock();
                } else {
                    // The piece stays silent (and a cell starting here unplayed): not whole.
                    whole = false;
                }
                hand(n);
                player.ready = true;
                d += piece;
                done += piece;
            }
        }
    }
    for (int c : channels) slot.voices[static_cast<std::size_t>(c)].stopAll();
    for (int i = 0; i < 2; ++i) player.environment.guitars[i] = heldGuitars[static_cast<std::size_t>(i)];
    slot.pattern = nullptr;
    // Ticks cut to whole frames end short of the rows' length: the rest is silence.
    clearMix(std::min<std::int64_t>(frames - std::min(d, frames), PreviewPlayer::kFrames));
    for (std::int64_t rest = frames - std::min(d, frames); rest > 0 && going;) {
        const int n = static_cast<int>(std::min<std::int64_t>(rest, PreviewPlayer::kFrames));
        hand(n);
        rest -= n;
    }
    return whole && going;
}

bool Engine::renderInstrumentPreview(int instrument, SampleData& target) {
    if (!module || target.channels < 1 || !target.buffer.channel[0]) return false;
    MutexLock render(renderLock_, kPlayerWaitMs);
    if (!render.taken() || !ensurePreviewPlayer()) return false;
    PreviewPlayer& player = *previewPlayer_;
    player.resetVoices(PreviewPlayer::kPreviewChannel);
    for (int c = 0; c < std::min(target.channels, 2); ++c)
        if (target.buffer.channel[c]) std::fill_n(target.buffer.channel[c], target.frames, 0.0f);
    Module* song = (*slots_)[0].module ? (*slots_)[0].module : module;
    // The song's lock is taken per block, so live blocks go on between them.
    if (!song->lock(kRenderWaitMs)) return false;
    DUVorudSubrow cell;
    cell.pitch = 60;
    cell.instrument = static_cast<std::int16_t>(instrument + 1);
    PlaybackSlot& slot = player.slot;
    slot.pattern = nullptr;
    slot.playCell(PreviewPlayer::kPreviewChannel, song, 0, 0, cell, -1);
    slot.updateChannel(PreviewPlayer::kPreviewChannel, song, 0, PreviewPlayer::kFrames);
    player.voices().flagHeadGroup(VoiceFlag::kRender);
    song->unlock();
    bool whole = true;
    for (std::int32_t at = 0; at < target.frames; at += PreviewPlayer::kFrames) {
        const int n = std::min<std::int32_t>(PreviewPlayer::kFrames, target.frames - at);
        player.clearOutput(PreviewPlayer::kFrames);
        if (!song->lock(kRenderWaitMs)) {
            whole = false;
            break;
        }
        player.voices().renderInto(slot.voiceContext(song), player.output[0].data, player.output[1].data,
                                   PreviewPlayer::kFrames, *player.scratch);
        song->unlock();
        player.ready = true;
        std::copy_n(player.output[0].data, n, target.buffer.channel[0] + at);
    }
    player.voices().stopAll();
    return whole;
}

}  // namespace TQ
