#include "engine/core/Engine.h"
#include "engine/sound/Note.h"
#include "engine/sound/NoteGroup.h"
#include "engine/sound/guitar/Guitar.h"
#include "engine/sound/synth/SynthInstrument.h"

#include "engine/support/MessageSink.h"
#include "engine/model/PlaylistBuilder.h"
#include "engine/core/AudioCapture.h"
#include "engine/core/PeakScaler.h"
#include "engine/core/MidiDevices.h"
#include "engine/core/PreviewPlayer.h"
#include "engine/core/Plugin.h"
#include "engine/core/SharedFormulaParser.h"
#include "engine/formula/BlockWork.h"
#include "engine/support/ProgramVersion.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/FormulaContext.h"
#include "engine/formula/MidiQueues.h"
#include "engine/formula/TypedValue.h"
#include "engine/model/Module.h"
#include "engine/instruments/Library.h"
#include "engine/instruments/SongArchiveParts.h"
#include "engine/sound/MixKernels.h"
#include "engine/sound/ResonantFilter.h"
#include "platform/ScopedNoDenormals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace TQ {

namespace {

// The embedding's output is one stream per process, whichever engine renders it.
Audio::PeakScaler apiPeakScaler;

static_assert(LiveEndpoint::kBlockWaitMs == Engine::kBlockWaitMs, "the live link's events wait as long as a block");

}  // namespace

Engine::Engine() : Engine(LiveLink::serve) {}

Engine::Engine(LiveLink link, Instruments instruments)
    : midi_(MidiQueues::instance()), work_(Formula::BlockWork::instance()) {
    SharedFormulaParser::acquire();
    ownSong_ = std::make_unique<Module>();
    module = ownSong_.get();
    slots_ = std::make_unique<SlotTable>(this);
    slots_->environment.module = module;
    master_.makeRenderers(guitars, instruments == Instruments::made);
    slots_->environment.scratch = master_.voiceScratch();
    bindInstruments();
    slots_->environment.slotFlags = transport_.slotFlagsSource();
    songPlaylist_ = std::make_unique<Playlist>(kSongPlaylistItems, 120.0, 6.0);
    for (auto& playlist : patternPlaylists_) playlist = std::make_unique<Playlist>(kPatternPlaylistItems, 120.0, 6.0);
    heldKeys_ = std::make_unique<std::array<std::array<std::int32_t, kHeldKeyColumns>, kHeldKeyRows>>();
    rows_.makeParsers();
    link_.makeRoom();
    if (const std::string folder = SongArchiveParts::userDataFolder(); !folder.empty())
        userPath_ = folder + "/Quorvenda";
    preferences_.sampleMixerMode = 1;

    // Without the song's lock nothing else may be set up: the engine stays inert and never
    // renders.
    if (!module->lock(kConstructionWaitMs)) return;

    global_ = Global::acquire(this, true);
    if (global_) slots_->environment.liveChannels = global_->channels;
    // The stored preferences decide whether MIDI devices are opened and what new songs are.
    loadPreferences();
    openMidiDevices();
    selectSampleMixer(preferences_.sampleMixerMode);
    rowScope().bind(FormulaContext::begin(&rows_.playbackParser(), false));
    sampleRate_ = 0.0f;
    transport_.setFollowHostTempo(true);

    outputBus_.wantedChannels = Audio::kBusChannels;
    outputBus_.channelCap = Audio::kBusChannels;
    outputBus_.channelCount = Audio::kBusChannels;
    outputBus_.frames = 0;
    outputBus_.blockReady = 0;
    outputBus_.setup = &module->outputBus;

    FormulaContext::begin(&rows_.playbackParser(), false);
    module->reset(preferences_.defaultTempo, preferences_.defaultSpeed, preferences_.defaultRowsPerBeat);
    transport_.setShownOrder(0);
    transport_.setMode(TransportMode::idle);
    blockFrames_ = 0;
    slots_->initSlots(preferences_.defaultTempo, preferences_.defaultSpeed);

    // A new engine plays patterns 0 to 31 in order.
    module->clearOrderList();
    for (int i = 0; i < kInitialOrders; ++i) module->orders[static_cast<std::size_t>(i)].pattern[0] = i;
    module->countUsedOrders();
    buildSongPlaylist(1, nullptr, 0);
    buildAllPatternPlaylists(1, nullptr);
    // Its worker, once started, chains the library behind the reset song.
    library_.attach(*module, false, &master_);
    outputBus_.ready = global_ ? 1 : 0;
    module->unlock();

    if (link == LiveLink::serve) {
        link_.live().start();
        servesLink_ = true;
    }
}

Engine::Engine(Module* song) : SongHost(song), midi_(MidiQueues::instance()), work_(Formula::BlockWork::instance()) {
    SharedFormulaParser::acquire();
    if (module) library_.attach(*module, true, &master_);
}

void Engine::bindInstruments() {
    if (SynthPatchStore* patches = library_.songPatches(master_.synth())) synthPatches = patches;
    for (int i = 0; i < 2; ++i) slots_->environment.guitars[i] = master_.guitar(i);
    if (midiDevices_) {
        midiDevices_->synth = master_.synth();
        for (int i = 0; i < 2; ++i) midiDevices_->guitars[static_cast<std::size_t>(i)] = master_.guitar(i);
    }
}

bool Engine::makeInstruments() {
    if (detached() || !slots_) return false;
    if (master_.synth()) return true;
    MutexLock lock(*module, kWaitForever);
    if (!lock.taken()) return false;
    master_.makeInstruments(guitars, sampleRate_, outputBus_.frames);
    bindInstruments();
    return true;
}

DUVorudInstruments* Engine::libraryCatalogue(const Module& song) {
    // The engine's song is chained to the library by its worker, which may not have done so yet.
    const DUVorudLibrary* own = library_.library();
    const bool chained = &song == module || (own && song.instruments.next == own);
    return chained ? library_.catalogueWhileLoading() : nullptr;
}

void Engine::setCaptureMode(int mode) {
    captureMode_ = mode;
    AudioCapture* capture = master_.capture();
    if (!capture) return;
    if (mode == 0) capture->close();
    else if (mode == 1 && !userPath_.empty()) capture->open(userPath_ + ".export");
}

Engine::~Engine() {
    // The worker and its loaders write into the library and take the song's lock: they end
    // before anything they use goes.
    library_.detach(module);
    if (detached()) {
        SharedFormulaParser::release();
        return;
    }
    link_.live().stop();
    // Nothing may reach this engine from the input ports while it goes.
    if (midiDevices_) midiDevices_->closeInputs();
    editor_ = nullptr;
    panic();
    // Kept until the song (and its lock) is destroyed below: nothing may render in between.
    if (module->lock(kWaitForever)) {
        outputBus_.ready = 0;
        outputBus_.setup = nullptr;
        outputBus_.blockReady = 0;
        // Code run after this engine has gone must not reach its synthesizer.
        if (FormulaContext::current().synth == master_.synth()) FormulaContext::current().synth = nullptr;
        for (int i = 0; i < 2; ++i)
            if (FormulaContext::current().guitars[i] == master_.guitar(i))
                FormulaContext::current().guitars[i] = nullptr;
        // Voices go back to the shared pools while they still exist.
        slots_->destroyVoices();
        previewPlayer_.reset();
        if (global_) Global::release(this);
        global_ = nullptr;
        // Its unfinished cluster and counterpoint jobs point into it.
        work_.forget(module);
    }
    // Sends what the teardown's panic queued for the ports, then closes them.
    midiDevices_.reset();
    rows_.releaseParsers();
    SharedFormulaParser::release();
    module = nullptr;
    ownSong_.reset();
    for (auto& playlist : patternPlaylists_) playlist.reset();
    songPlaylist_.reset();
    slots_.reset();
}

void Engine::attachHost(IPlugin* plugin) {
    host_ = plugin;
    if (global_ && !global_->host()) global_->bindEngine(this);
    if (module) module->version = getProgramVersion();
    transport_.setFollowHostTempo(host_ && host_->hostSendsTimeInfo());
    if (midiDevices_ && host_) midiDevices_->openInputs();
}

void Engine::setSampleRate(float rate) {
    // The rate, the slots' timing and the pitch tables are read by every block: they change
    // between blocks only.
    const bool held = module && module->lock(kWaitForever);
    sampleRate_ = rate;
    if (slots_) slots_->environment.sampleRate = rate;
    if (midiDevices_) midiDevices_->setSampleRate(rate);
    updateAllSlotTiming();
    // Both frequency tables follow the rate; a rate no table can be built for (a host's 0) keeps
    // the previous one.
    if (global_ && PitchTable::usableSampleRate(rate)) {
        for (PitchTable* table : {&global_->pitch, &global_->referencePitch}) {
            table->sampleRate = rate;
            table->build();
        }
        // Voices read the filter tables under the song's lock, which is held here.
        if (held) buildFilterTables(rate);
    }
    if (held) master_.setSampleRate(rate);
    if (held) module->unlock();
}

bool Engine::updateTiming(int slot) {
    if (!slots_ || slot < 0 || slot >= SlotTable::kSlots) return false;
    (*slots_)[slot].updateTiming();
    return true;
}

bool Engine::updateAllSlotTiming() {
    if (!slots_) return false;
    for (int i = 0; i < SlotTable::kSlots; ++i)
        if (i == 0 || (*slots_)[i].state != SlotState::free) (*slots_)[i].updateTiming();
    return true;
}

bool Engine::buildSongPlaylist(int callerHoldsLock, PlaybackSlot* slot, int resetFirst) {
    if (!songPlaylist_ || !module) return false;
    playlistSong_ = module;
    const PlaylistResume from = slot ? slot->resumePoint() : PlaylistResume{};
    return TQ::buildSongPlaylist(*module, *songPlaylist_, slot ? &from : nullptr, resetFirst != 0,
                                 callerHoldsLock != 0);
}

bool Engine::buildAllPatternPlaylists(int callerHoldsLock, PlaybackSlot*) {
    if (!module || !patternPlaylists_[0]) return false;
    playlistSong_ = module;
    bool all = true;
    for (int p = 0; p < kPatternPlaylists; ++p)
        all = buildPatternPlaylist(*module, p, *patternPlaylists_[static_cast<std::size_t>(p)], callerHoldsLock != 0) &&
              all;
    return all;
}

void Engine::setBlockSize(int frames) {
    if (host_) host_->setBlockSize(frames);
    setMidiBlockSize(frames);
    if (DUVorudV2* synth = master_.synth()) synth->setBlockSize(frames);
}

void Engine::applyOutputType() {
    if (!module) return;
    outputBus_.wantedChannels = Audio::wantedChannelsFor(module->outputBus.type);
    outputBus_.channelCount = std::min(outputBus_.wantedChannels, outputBus_.channelCap);
    outputBus_.blockReady = 0;
    master_.clear(outputBus_.frames);
}

bool Engine::applyModuleSettings() {
    if (!module) return false;
    applyOutputType();
    if (global_ && PitchTable::usableSampleRate(sampleRate_)) global_->pitch.reset(sampleRate_);
    loadChannelStates();
    return true;
}

void Engine::resizeOutput(int frames) {
    outputBus_.blockReady = 0;
    outputBus_.frames = std::clamp(frames, 0, Audio::kBusFrames);
    for (auto& channel : outputBus_.channels) std::fill_n(channel, outputBus_.frames, 0.0f);
}

float Engine::scaleOutput(Audio::PeakScaler& scaler, int channels, int frames) {
    const float scale = scaler.measure(outputBus_, channels, frames);
    if (scale != 1.0f) {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i) outputBus_.channels[c][i] *= scale;
    }
    return scale;
}

void Engine::settleMasterLevels() {
    if (module) master_.settle(module->level, module->gain);
}

int Engine::outputDelayFrames() const { return master_.compressor() ? CompressorS::kDelayFrames : 0; }

namespace {
// Rows by which the host's position and slot 0's may differ from rounding alone.
constexpr double kPositionTolerance = 1e-6;
}  // namespace

void Engine::followHost() {
    namespace F = Vst::TimeInfoFlags;
    const Vst::VstTimeInfo& t = transport_.time().vst;
    const std::int32_t flags = t.flags;
    PlaybackSlot& slot0 = (*slots_)[0];
    if (transport_.followHostTempo()) {
        // A host that does not give its tempo once is not asked to lead it again.
        if (!(flags & F::tempoValid)) transport_.setFollowHostTempo(false);
        else if (std::isfinite(t.tempo) && t.tempo != slot0.tempo) slot0.setTempo(t.tempo);
    }

    const Module* song = slot0.playedModule() ? slot0.playedModule() : module;
    const double rowsPerBeat = song->rowsPerQuarter;
    const bool playing = (flags & F::transportPlaying) != 0;

    if (transport_.takeChange(flags)) {
        const double offset = transport_.hostPositionOffset();
        if (!playing && transport_.mode() != TransportMode::idle && transport_.mode() != TransportMode::stopped) stop();
        if (playing && transport_.mode() != TransportMode::song) {
            slot0.rowIndex = -1;
            slot0.tick = -1;
            // Without an editor the host starts pattern 0.
            const int length = song->patterns[0] ? song->patterns[0]->rowCount() : 0;
            double position = 0.0;
            if ((flags & F::ppqPosValid) && length > 0) {
                const double beat = roundToEighth(t.ppqPos);
                HostTimePosition found;
                if (global_ && global_->hostTimeMap.find(beat, found)) {
                    transport_.placeBar(found);
                    position = std::fmod(rowsPerBeat * beat - offset, length);
                } else {
                    position = std::fmod(rowsPerBeat * t.ppqPos - offset, length);
                }
                if (!std::isfinite(position) || position < 0.0) position = 0.0;
            }
            if (!playSong(-1, static_cast<int>(position)) && editor_ && playPattern(0, static_cast<int>(position), 0)) {
                slot0.position = position;
                slot0.tickPosition = (position + 0.0001 - std::floor(position + 0.0001)) * slot0.speed;
            }
        }
        if (playing) transport_.disarmLoop();
    }

    const bool follow =
        (playing && (transport_.mode() == TransportMode::song || transport_.mode() == TransportMode::pattern)) ||
        transport_.mode() == TransportMode::idle;
    bool known = false;
    const double position = transport_.hostRows(t, rowsPerBeat, known);
    if (!follow || !known) return;
    if (flags & F::ppqPosValid) {
        // A host that moved (not the rounding between its count and the slot's) ends a loop jump
        // that was waiting.
        if (position < slot0.position - kPositionTolerance || position > slot0.position + 1.0) transport_.disarmLoop();
        slot0.position = position;
    } else {
        slot0.position = position;
        slot0.row = Formula::truncateToInt(position);
    }
    const double fraction = slot0.position + 0.0001 - std::floor(slot0.position + 0.0001);
    slot0.tickPosition = fraction * Formula::truncateToInt(slot0.speed + 0.1);
    slot0.tick = Formula::truncateToInt(slot0.tickPosition);
    if (playing && (flags & F::cycleActive) && (flags & F::cyclePosValid)) {
        const double offset = transport_.hostPositionOffset();
        transport_.setLoop(rowsPerBeat * t.cycleStartPos - offset, rowsPerBeat * t.cycleEndPos - offset);
    } else if (!playing && transport_.mode() == TransportMode::idle) {
        slot0.rowIndex = Formula::truncateToInt(std::floor(slot0.position) + 0.1);
    }
    if (slot0.position < 0.0) slot0.position = 0.0;
}

void Engine::findHostTime(int frame) {
    if (global_ && host_) transport_.findHostTime(frame, global_->hostTimeMap);
}

void Engine::sendNoteTexts() {
    if (!global_) return;
    if (!servesLink_ && !link_.live().receiver.load(std::memory_order_acquire)) return;
    // "Note", then for each channel its ended and its started note of this block.
    const PlaybackStatistics& statistics = global_->statistics;
    char line[8 + PlaybackStatistics::kNoteTexts * PlaybackStatistics::kNoteTextSize] = "Note";
    std::size_t length = 4;
    for (int c = 0; c < PlaybackSlot::kChannels; ++c)
        for (const int entry : {c, c + PlaybackSlot::kChannels}) {
            const char* text = statistics.noteTexts[entry];
            // Most channels start and end no note in a block: their empty texts are passed over.
            if (text[0] == 0) continue;
            const std::size_t n = strnlen(text, PlaybackStatistics::kNoteTextSize - 1);
            std::memcpy(line + length, text, n);
            length += n;
        }
    if (length > 4) link_.live().writeLine(std::string_view(line, length));
}

void Engine::advanceSongFrame(int frame) {
    // Slot 0 runs alone; the row step moves the others with it.
    PlaybackSlot& first = (*slots_)[0];
    transport_.setSlotFlags(advanceSlotFrame(first));
    if (transport_.mode() == TransportMode::song &&
        transport_.slotFlags() == (Transport::kNewRow | Transport::kNewTick))
        for (int i = 1; i < SlotTable::kSlots; ++i)
            if ((*slots_)[i].state != SlotState::free) ++(*slots_)[i].rowIndex;
    if (!(transport_.slotFlags() & Transport::kNewTick)) return;
    advanceSong(&transport_.time(), frame);
    tickSlotChannels(first, frame, blockFrames_);
    // The notes the other slots play need their tick as well; an ending slot that fell silent
    // is freed.
    for (int i = 1; i < SlotTable::kSlots; ++i) {
        PlaybackSlot& slot = (*slots_)[i];
        if (slot.state != SlotState::free && !tickSlotChannels(slot, frame, blockFrames_) &&
            slot.state == SlotState::ending)
            slots_->release(slot);
    }
}

void Engine::advanceSlotsFrame(int frame) {
    bool playing = false;
    bool newRow = false;
    for (int i = 0; i < SlotTable::kSlots; ++i) {
        PlaybackSlot& slot = (*slots_)[i];
        if (slot.state == SlotState::free) continue;
        transport_.setSlotFlags(advanceSlotFrame(slot));
        if (slot.state == SlotState::playing) playing = true;
        if (i == 0) transport_.setCurrentRow(slot.row);
        if ((transport_.slotFlags() & Transport::kNewRow) && slot.state == SlotState::playing) newRow = true;
        if (!(transport_.slotFlags() & Transport::kNewTick)) continue;
        findHostTime(frame);
        if (transport_.mode() == TransportMode::pattern && slot.state == SlotState::playing) {
            rowScope().bind(FormulaContext::begin(&rows_.playbackParser(), true));
            // A B jump plays the row it jumps to at once.
            if (processSlotRow(slot, &transport_.time(), frame)) processSlotRow(slot, &transport_.time(), frame);
        }
        if (slot.state != SlotState::free && !tickSlotChannels(slot, frame, blockFrames_) &&
            slot.state == SlotState::ending)
            slots_->release(slot);
    }
    if (newRow) {
        statusText_[0] = 0;
        for (auto& slot : slots_->slots)
            if (slot->state == SlotState::playing) slot->appendStatus(statusText_, sizeof statusText_);
        if (statusText_[0]) {
            char line[sizeof statusText_ + 32];
            std::snprintf(line, sizeof line, "%s Pattern (Row:%s)", captureMode_ ? "Recording" : "Playing",
                          statusText_);
            postMessage(line, 0, 0.0f);
        }
    }
    if (transport_.mode() == TransportMode::pattern && !playing) stop();
}

void Engine::blockSkipped() {
    // A host says that its transport started or stopped in one block only.
    if (module && host_)
        if (const Vst::VstTimeInfo* t = host_->getTimeInfo(); t && (t->flags & Vst::TimeInfoFlags::transportChanged))
            transport_.missChange();
}

void Engine::startBlockTime() {
    if (host_) {
        if (host_->blockSize() != blockFrames_) setBlockSize(blockFrames_);
        transport_.takeHostTime(host_->getTimeInfo());
        transport_.rewindFrameOffset();
        // A new bar start adds one record to the map (in its fixed storage); records without a
        // whole time signature would make its bar arithmetic divide by zero.
        if (global_ && Transport::hostTimeUsable(transport_.time().vst))
            global_->hostTimeMap.record(transport_.time().vst);
    } else if (blockFrames_ != outputBus_.frames) {
        outputBus_.blockReady = 0;
        outputBus_.frames = blockFrames_;
        master_.clear(Audio::kBusFrames);
        setBlockSize(blockFrames_);
    }
    master_.clear(outputBus_.frames);

    if (host_ && transport_.time().vst.flags && slots_) followHost();
}

void Engine::releaseStoppedInstruments() {
    if (midiDevices_) midiDevices_->releaseSynthNow();
}

void Engine::takeQueuedInput(MidiQueues& midi) {
    // Queued text events and MIDI input wait for the next block when their lock is busy.
    if (MutexLock events(link_.live().lock, kBlockWaitMs); events.taken() && link_.live().blockLooksForEvents())
        drainLiveEvents();
    MutexLock input(midi.mutex, kBlockWaitMs);
    if (input.taken() && !midi.incoming.empty()) rows_.runEventCode(rowScope(), midi.incoming);
}

void Engine::playSlots(Profile::Profiler* profile) {
    if (global_) std::memset(global_->statistics.noteTexts, 0, sizeof global_->statistics.noteTexts);
    // The slots in use move on every frame. In song play, which slots are in use changes
    // only on the frames of a new tick (rows begin with one), so the list is kept between them.
    std::array<PlaybackSlot*, SlotTable::kSlots> moving;
    int movingCount = -1;
    const double tracedFrom = (*slots_)[0].position;
    {
        const auto frameLoop = Profile::timeOn(profile ? &profile->channels : nullptr);
        namespace F = Vst::TimeInfoFlags;
        const bool hostLoop =
            host_ && (transport_.time().vst.flags & (F::transportPlaying | F::cycleActive | F::cyclePosValid)) ==
                         (F::transportPlaying | F::cycleActive | F::cyclePosValid);
        for (int f = 0; f < blockFrames_; ++f) {
            const TransportMode mode = transport_.mode();
            if (!hostLoop && movingCount == 1 && moving[0] == slots_->slots[0].get() &&
                (mode == TransportMode::rowAudition || mode == TransportMode::song)) {
                // Slot 0 playing alone in song play: the frames before its next tick only move it on.
                if (const int quiet = moving[0]->quietFrames(static_cast<int>(mode), blockFrames_ - f); quiet > 0) {
                    transport_.setSlotFlags(0);
                    f += quiet;
                    if (f == blockFrames_) break;
                }
            }
            transport_.followLoop(host_ != nullptr, (*slots_)[0], module->rowsPerQuarter);
            const bool song =
                transport_.mode() == TransportMode::rowAudition || transport_.mode() == TransportMode::song;
            if (song) advanceSongFrame(f);
            else advanceSlotsFrame(f);
            if (movingCount < 0 || !song || transport_.slotFlags() != 0) {
                movingCount = 0;
                for (auto& slot : slots_->slots)
                    if (slot->state != SlotState::free) moving[static_cast<std::size_t>(movingCount++)] = slot.get();
            }
            for (int i = 0; i < movingCount; ++i) moving[static_cast<std::size_t>(i)]->advancePosition();
        }
    }
    sendNoteTexts();
    bool sounded = false;
    {
        const auto voices = Profile::timeOn(profile ? &profile->notesX : nullptr);
        sounded = master_.renderSlots(*slots_, *module, global_, sampleRate_, blockFrames_) > 0;
    }
    traceBlock(tracedFrom);
    if (!sounded && transport_.mode() == TransportMode::stopped) {
        transport_.setMode(TransportMode::idle);
        bool known = false;
        const double position = host_ ? transport_.hostRows(transport_.time().vst, module->rowsPerQuarter, known) : 0.0;
        if (known) {
            (*slots_)[0].position = position;
            (*slots_)[0].rowIndex = Formula::truncateToInt(std::floor(position + 0.00001) + 0.1);
        }
    }
}

void Engine::traceBlock(double from) {
    Oscilloscope* scope = oscilloscope();
    const TransportMode mode = transport_.mode();
    if (!scope || (mode != TransportMode::song && mode != TransportMode::pattern)) return;
    // Slot 0's channels as its strips metered them this block, and the pitch each one's first
    // sounding note plays (its key with the slide's offset).
    Oscilloscope::BlockTrace trace;
    const PlaybackSlot& slot = (*slots_)[0];
    trace.from = from;
    trace.to = slot.position;
    for (int c = 0; c < Oscilloscope::kChannels; ++c) {
        const ChannelVoices& voices = slot.voices[static_cast<std::size_t>(c)];
        float level = 0.0f;
        if (const ChannelX* strip = voices.processor()) level = strip->peak();
        float pitch = -1.0f;
        for (const NoteGroup* group = voices.head(); group && pitch < 0.0f; group = group->next)
            for (const Note* note : group->notes)
                if (note && note->key >= 0) {
                    pitch = static_cast<float>(note->key) + note->pitchOffset;
                    break;
                }
        trace.levels[c] = level;
        trace.pitches[c] = pitch;
    }
    scope->writeBlock(trace);
}

RowScope Engine::rowScope(FormulaContext& context) {
    return RowScope{module, slots_.get(), global_, &transport_, &master_, midiDevices_.get(), &midi_, &work_, &context};
}

void Engine::renderInstruments(Profile::Profiler* profile) {
    const auto instruments = Profile::timeOn(profile ? &profile->notes : nullptr);
    flushMidi();
    master_.renderSynthesizer(blockFrames_);
    master_.renderGuitars(blockFrames_);
}

int Engine::processBlock(int frames) {
    const ProfilerType<1, 100>::Scope audio(timesBlocks_ ? &audioProfiler_ : nullptr, nullptr);
    Profile::Profiler* profile = global_ && timesBlocks_ ? &global_->profiler : nullptr;
    if (profile) profile->advanceBlock();
    const System::ScopedNoDenormals noDenormals;
    if (!module || !module->lock(kBlockWaitMs)) {
        blockSkipped();
        return kBlockLockBusy;
    }
    const auto wholeBlock = Profile::timeOn(profile ? &profile->playbacks : nullptr);
    if (global_) global_->bindEngine(this);
    if (instanceNumber_ > 1) {
        module->unlock();
        return kBlockNotFirstInstance;
    }
    blockFrames_ = static_cast<std::int16_t>(std::clamp(frames, 0, kMaxBlockFrames));
    // Composing and clustering left unfinished by earlier blocks go on first, within this
    // block's budget, which the code of this block's rows then shares.
    work_.beginBlock(module, blockFrames_);

    // The stages of a block, in order.
    startBlockTime();
    continueSongPlaylists();
    releaseStoppedInstruments();
    takeQueuedInput(midi_);
    if (transport_.mode() != TransportMode::idle && slots_) playSlots(profile);
    renderInstruments(profile);
    {
        const auto reverb = Profile::timeOn(profile ? &profile->frames : nullptr);
        master_.renderSendReverb(global_, sampleRate_, blockFrames_);
    }
    const auto master = Profile::timeOn(profile ? &profile->hotspots : nullptr);
    // The raw capture records only what plays.
    const bool capturing =
        captureMode_ == 1 && (transport_.mode() == TransportMode::song || transport_.mode() == TransportMode::pattern);
    master_.process(module->level, module->gain, frames, blockFrames_, capturing ? master_.capture() : nullptr);

    outputBus_.blockReady = 1;
    publishPlayingState();
    work_.endBlock();
    module->unlock();
    return kBlockDone;
}

float Engine::apiPeak() { return apiPeakScaler.loudest(); }

int Engine::renderForApi(float* buffer, int frames, int channels) {
    if (!buffer || frames <= 0 || channels <= 0) return 0;
    frames = std::min(frames, kMaxBlockFrames);
    std::fill(buffer, buffer + static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), 0.0f);
    if (captureMode_ >= 2) return 0;
    if (!outputBus_.ready) return 7;
    if (outputBus_.blockReady) return 5;
    if (const int result = processBlock(frames); result != kBlockDone) return result;
    if (!outputBus_.blockReady) return 6;
    const int n = std::min(frames, static_cast<int>(outputBus_.frames));
    const int busChannels = std::min<int>(outputBus_.channelCount, Audio::kBusChannels);
    const float scale = apiPeakScaler.measure(outputBus_, busChannels, n);
    // The caller's frame has `channels` floats: the bus's fill the first, the others stay 0.
    const int copied = std::min(busChannels, channels);
    for (int f = 0; f < n; ++f)
        for (int c = 0; c < copied; ++c)
            buffer[static_cast<std::size_t>(f) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                outputBus_.channels[c][f] * scale;
    outputBus_.blockReady = 0;
    return 0;
}

}  // namespace TQ
