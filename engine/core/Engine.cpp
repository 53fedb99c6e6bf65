#include "engine/core/Engine.h"

#include "engine/core/Plugin.h"
#include "engine/core/ProgramVersion.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MidiQueues.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchiveParts.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

constexpr double kMaxHostTempo = 512.0;
// The processor's flush-to-zero (bit 15) and denormals-are-zero (bit 6) modes: denormal tails of
// filters and reverbs would otherwise cost many times a normal sample.
constexpr unsigned kDenormalModes = 0x8040;

float peakOf(const float* samples, int n) {
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

}  // namespace

Engine::Engine() {
    ownSong_ = std::make_unique<Module>();
    module = ownSong_.get();
    heldKeys_ = std::make_unique<std::array<std::array<std::int32_t, kHeldKeyColumns>, kHeldKeyRows>>();
    playbackParser = std::make_unique<Formula::DUVorudParser>();
    for (auto& parser : macroParsers) parser = std::make_unique<Formula::DUVorudParser>();
    for (auto& parser : eventParsers) parser = std::make_unique<Formula::DUVorudParser>();
    if (const std::string folder = SongArchiveParts::userDataFolder(); !folder.empty())
        userPath = folder + "/Quorvenda";
    preferences.sampleMixerMode = 1;

    // Without the song's lock nothing else may be set up: the engine stays inert and never
    // renders.
    if (!module->lock(kConstructionWaitMs)) return;

    global = Global::acquire(this, true);
    FormulaContext::begin(playbackParser.get(), false);
    sampleRate = 0.0f;
    followHostTempo = 1;

    outputBus.wantedChannels = Audio::kBusChannels;
    outputBus.channelCap = Audio::kBusChannels;
    outputBus.channelCount = Audio::kBusChannels;
    outputBus.frames = 0;
    outputBus.blockReady = 0;
    outputBus.setup = &module->outputBus;

    loadPreferences();
    FormulaContext::begin(playbackParser.get(), false);
    module->reset(preferences.defaultTempo, preferences.defaultSpeed, preferences.defaultRowsPerBeat);
    shownOrder = 0;
    transportMode = TransportMode::idle;
    blockFrames = 0;

    // A new engine plays patterns 0 to 31 in order.
    module->clearOrderList();
    for (int i = 0; i < kInitialOrders; ++i) module->orders[static_cast<std::size_t>(i)].pattern[0] = i;
    module->countUsedOrders();
    buildSongPlaylist(1, nullptr, 0);
    buildAllPatternPlaylists(1, nullptr);
    outputBus.ready = global ? 1 : 0;
    module->unlock();

    startLiveServer();
}

Engine::Engine(Module* song) : module(song) {}

Engine::~Engine() {
    if (detached()) return;
    stopLiveServer();
    editor = nullptr;
    panic();
    // Kept until the song (and its lock) is destroyed below: nothing may render in between.
    if (module->lock(kWaitForever)) {
        outputBus.ready = 0;
        outputBus.setup = nullptr;
        outputBus.blockReady = 0;
        if (global) Global::release(this);
        global = nullptr;
    }
    for (auto& parser : eventParsers) parser.reset();
    for (auto& parser : macroParsers) parser.reset();
    playbackParser.reset();
    module = nullptr;
    ownSong_.reset();
}

void Engine::attachHost(IPlugin* plugin) {
    host = plugin;
    if (global && !global->host()) global->bindEngine(this);
    if (module) module->version = getProgramVersion();
    followHostTempo = host && host->hostSendsTimeInfo() ? 1 : 0;
}

void Engine::setSampleRate(float rate) {
    sampleRate = rate;
    updateAllSlotTiming();
}

void Engine::setBlockSize(int frames) {
    if (host) host->setBlockSize(frames);
    setMidiBlockSize(frames);
}

bool Engine::applyModuleSettings() {
    if (!module) return false;
    outputBus.wantedChannels = Audio::wantedChannelsFor(module->outputBus.type);
    outputBus.channelCount = std::min(outputBus.wantedChannels, outputBus.channelCap);
    outputBus.blockReady = 0;
    clearBus(outputBus.frames);
    loadChannelStates();
    return true;
}

void Engine::clearBus(int frames) {
    const int n = std::clamp(frames, 0, Audio::kBusFrames);
    for (auto& channel : outputBus.channels) std::fill_n(channel, n, 0.0f);
}

void Engine::applyGain(float gain, int frames) {
    const int n = std::clamp(std::min(frames, outputBus.frames), 0, Audio::kBusFrames);
    const int channels = std::min<int>(outputBus.channelCount, Audio::kBusChannels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i) outputBus.channels[c][i] *= gain;
}

void Engine::measureMeters(int frames) {
    meterCount = outputBus.channelCount;
    const int n = std::clamp(std::min(frames, outputBus.frames), 0, Audio::kBusFrames);
    const int channels = std::min<int>(outputBus.channelCount, Audio::kBusChannels);
    float loudest = 0.0f;
    for (int c = 0; c < channels; ++c) {
        outputBus.peaks[c] = peakOf(outputBus.channels[c], n);
        loudest = std::max(loudest, outputBus.peaks[c]);
    }
    for (int m = 0; m < channels; ++m) {
        if (meters[m] < loudest) meters[m] = loudest;
        else if (meters[m] < 0.0001f) meters[m] = 0.0f;
        else meters[m] *= 0.9f;
    }
}

bool Engine::hostTimeUsable(const Vst::VstTimeInfo& time) {
    namespace F = Vst::TimeInfoFlags;
    constexpr std::int32_t needed = F::barsValid | F::tempoValid | F::timeSigValid;
    return (time.flags & needed) == needed && time.tempo > 0.0 && time.timeSigNumerator > 0 &&
           time.timeSigDenominator > 0 && std::isfinite(time.barStartPos);
}

void Engine::takeHostTime(const Vst::VstTimeInfo* source) {
    namespace F = Vst::TimeInfoFlags;
    Vst::VstTimeInfo& t = timeInfo.vst;
    t = Vst::VstTimeInfo{};
    if (!source) return;
    const std::int32_t flags = source->flags;
    t.flags = flags;
    // Position and rate come with every answer; the rest only with their valid flags, since
    // hosts leave stale or uninitialised values in the others.
    t.samplePos = source->samplePos;
    t.sampleRate = source->sampleRate;
    if (flags & F::nanosValid) t.nanoSeconds = source->nanoSeconds;
    if (flags & F::ppqPosValid) t.ppqPos = source->ppqPos;
    if (flags & F::tempoValid) t.tempo = source->tempo;
    if (flags & F::barsValid) t.barStartPos = source->barStartPos;
    if (flags & F::cyclePosValid) {
        t.cycleStartPos = source->cycleStartPos;
        t.cycleEndPos = source->cycleEndPos;
    }
    if (flags & F::timeSigValid) {
        t.timeSigNumerator = source->timeSigNumerator;
        t.timeSigDenominator = source->timeSigDenominator;
    }
    if (flags & F::smpteValid) {
        t.smpteOffset = source->smpteOffset;
        t.smpteFrameRate = source->smpteFrameRate;
    }
    if (flags & F::clockValid) t.samplesToNextClock = source->samplesToNextClock;
}

void Engine::followHost() {
    namespace F = Vst::TimeInfoFlags;
    const Vst::VstTimeInfo& t = timeInfo.vst;
    const std::int32_t flags = t.flags;
    if (followHostTempo) {
        // A host that does not give its tempo once is not asked to lead it again.
        if (!(flags & F::tempoValid)) followHostTempo = 0;
        else if (std::isfinite(t.tempo)) setSlotTempo(0, std::clamp(t.tempo, -kMaxHostTempo, kMaxHostTempo));
    }

    const double rowsPerBeat = module->rowsPerQuarter;
    const bool playing = (flags & F::transportPlaying) != 0;
    // The host's position in rows, from the fields it says are valid; none when it gave neither
    // a musical position nor a tempo to derive one from.
    double position = 0.0;
    bool havePosition = false;
    if (flags & F::ppqPosValid) {
        position = rowsPerBeat * t.ppqPos - hostPositionOffset;
        havePosition = true;
    } else if ((flags & F::tempoValid) && t.sampleRate > 0.0) {
        position = t.tempo / 60.0 * t.samplePos * rowsPerBeat / t.sampleRate - hostPositionOffset;
        havePosition = true;
    }
    if (!std::isfinite(position)) havePosition = false;

    if (flags & F::transportChanged) {
        if (!playing && transportMode != TransportMode::idle && transportMode != TransportMode::stopped) stop();
        if (playing && transportMode != TransportMode::song) {
            const int row = havePosition && position > 0.0 ? static_cast<int>(position) : 0;
            if (!playSong(-1, row) && editor) playPattern(0, row, 0);
        }
        if (playing) loopSyncPending = 0;
    }

    const bool follow = (playing && (transportMode == TransportMode::song || transportMode == TransportMode::pattern)) ||
                        transportMode == TransportMode::idle;
    if (follow && havePosition) followSlotPosition(0, std::max(position, 0.0));
    if (playing && (flags & F::cycleActive) && (flags & F::cyclePosValid)) {
        cycleStart = rowsPerBeat * t.cycleStartPos - hostPositionOffset;
        cycleEnd = rowsPerBeat * t.cycleEndPos - hostPositionOffset;
    }
}

int Engine::processBlock(int frames) {
    if (!module || !module->lock(kBlockWaitMs)) return kBlockLockBusy;
    _mm_setcsr(_mm_getcsr() | kDenormalModes);
    if (global) global->bindEngine(this);
    if (instanceNumber > 1) {
        module->unlock();
        return kBlockNotFirstInstance;
    }
    blockFrames = static_cast<std::int16_t>(std::clamp(frames, 0, kMaxBlockFrames));

    if (host) {
        if (host->blockSize() != blockFrames) setBlockSize(blockFrames);
        takeHostTime(host->getTimeInfo());
        if (hostTimeUsable(timeInfo.vst)) recordHostTime();
    } else if (blockFrames != outputBus.frames) {
        outputBus.blockReady = 0;
        outputBus.frames = blockFrames;
        clearBus(Audio::kBusFrames);
        setBlockSize(blockFrames);
    }
    clearBus(outputBus.frames);

    if (host && timeInfo.vst.flags) followHost();

    // Queued text events and MIDI input wait for the next block when their lock is busy.
    if (MutexLock events(live.lock, kBlockWaitMs); events.taken() && live.pendingEvents > 0) drainLiveEvents();
    {
        MidiQueues& midi = MidiQueues::instance();
        MutexLock input(midi.mutex, kBlockWaitMs);
        if (input.taken() && !midi.incoming.empty()) runEventCode();
    }

    if (transportMode != TransportMode::idle) {
        const bool slotZeroAlone = transportMode == TransportMode::rowAudition || transportMode == TransportMode::song;
        for (int f = 0; f < blockFrames; ++f) {
            slotFlags = advanceSlotFrame(0);
            if (slotFlags & kNewTick) {
                if (slotZeroAlone) advanceSong(f);
                tickSlotChannels(0, f, blockFrames);
            }
            advanceLoopPositions();
        }
        const bool sounded = renderSlots(blockFrames);
        if (!sounded && transportMode == TransportMode::stopped) transportMode = TransportMode::idle;
    }

    flushMidi();
    renderSynthesizer(blockFrames);
    renderGuitars(blockFrames);
    renderSendReverb(blockFrames);

    levelTarget = module->level == 0 ? 0.0f : static_cast<float>(std::pow(10.0, (module->level - 96) / 20.0));
    levelCurrent += (levelTarget - levelCurrent) * 0.01f;
    applyGain(levelCurrent, frames);
    measureMeters(frames);
    runMasterCompressor(blockFrames);
    gainTarget = module->gain;
    gainCurrent += (gainTarget - gainCurrent) * 0.01f;
    applyGain(gainCurrent, frames);

    outputBus.blockReady = 1;
    module->unlock();
    return kBlockDone;
}

}  // namespace TQ
