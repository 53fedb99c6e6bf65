// The engine object of one plug-in or embedding instance: it owns the current song, the formula
// parsers, the master stages and the output bus, and holds a reference to the process's shared
// services object (Global). Block processing renders one audio block into the output bus under
// the song's lock.
//
// Several of the engine's subsystems are not part of the program yet (slot row processing, song
// sequencing, transport, events and pipes, MIDI devices, synthesizer, instrument library, capture).
// Their operations are declared here with the names the engine calls them by and are defined
// together in EngineSeams.cpp: each does nothing and answers false ("not done").
//
// An engine can also be built over a song it does not own (Engine(Module*)): a detached engine
// that only loads and saves songs, for the diagnostic tool and the song tests. It takes no
// shared services and never renders.
#pragma once

#include "engine/core/Global.h"
#include "engine/core/OutputBus.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/core/Playlist.h"
#include "engine/model/Guitar.h"
#include "engine/model/ModuleUndo.h"
#include "platform/vst/VstAbi.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace TQ {

class IPlugin;
class Module;
namespace Formula {
class DUVorudParser;
}

/// The engine's copy of the host's time information: the interface's record (only the fields
/// whose valid flag is set are filled; the others stay 0) and the program's own fields that the
/// host time map lookup fills.
struct HostTimeInfo {
    Vst::VstTimeInfo vst{};
    std::int32_t bar = 1;      // the bar the host position falls in, from 1
    std::int32_t beat = 0;     // the beat in that bar, from 0
    double barSeconds = 0.0;   // host seconds at that bar's start
};

/// What the transport is doing.
enum class TransportMode : std::int32_t {
    stopped = 0,      // voices ring out, then idle
    idle = 1,         // no slot advances, tails still sound
    rowAudition = 3,
    song = 4,
    pattern = 5,
};

/// SEAM (preferences panel): the preferences with their defaults. The preferences file is not
/// read yet (Engine::loadPreferences answers false).
struct DUVorudPreferences {
    double defaultTempo = 120.0;
    double defaultSpeed = 6.0;
    std::int32_t defaultRowsPerBeat = 4;
    bool midiOutput = true;
    std::int32_t sampleMixerMode = 0;
    std::int32_t mididelay = -1;   // -1: one block
    std::int32_t midiinmode = 0;   // 0: incoming MIDI is not copied into the engine's list
};

/// SEAM (text link): the two locks block processing takes around the event ring; the ring, the
/// pipe server and the output rings are not built yet, so the ring is always empty.
struct Live {
    Mutex lock{"Live"};
    Mutex events{"Events"};
    std::int32_t pendingEvents = 0;
};

/// One key-holding record of the live keyboard input (kept by the editor).
struct LiveInput {
    double time = 0.0;
    std::int32_t heldKeys = 0;
    std::int32_t lastKey = -1;
    std::int32_t spare[2] = {-1, -1};
};

class Engine final : public EngineBinding {
public:
    static constexpr int kMaxBlockFrames = Audio::kBusFrames;
    static constexpr int kConstructionWaitMs = 5000;
    static constexpr int kBlockWaitMs = 10;
    static constexpr int kMacroParsers = 10;
    static constexpr int kEventParsers = 4;
    static constexpr int kHeldKeyRows = 263;
    static constexpr int kHeldKeyColumns = 120;
    static constexpr int kLiveInputs = 65;
    static constexpr int kPatternPlaylists = 200;  // one per pattern of the song
    /// Order entries the first column of a new engine's order list plays (patterns 0 to 31).
    static constexpr int kInitialOrders = 32;

    /// processBlock results.
    static constexpr int kBlockDone = 0;
    static constexpr int kBlockNotFirstInstance = 2;
    static constexpr int kBlockLockBusy = 3;

    /// The time information a block asks the host for: position, tempo, bars, cycle and time
    /// signature.
    static constexpr std::int32_t kTimeRequest =
        Vst::TimeInfoFlags::ppqPosValid | Vst::TimeInfoFlags::tempoValid | Vst::TimeInfoFlags::barsValid |
        Vst::TimeInfoFlags::cyclePosValid | Vst::TimeInfoFlags::timeSigValid;

    /// The full engine: its own song, a reference to the shared services object, a ready output
    /// bus. When the song's lock cannot be had within 5 s the engine stays inert (no services,
    /// never ready). Host's user-interface thread.
    Engine();
    /// A detached engine over `song` (not owned): loading and saving only.
    explicit Engine(Module* song);
    /// Silences everything, takes the song's lock without limit and releases the services
    /// object (the last reference deletes it).
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- What the song loader and saver use.
    /// The engine's current song (its own, or the detached engine's; null when there is none).
    Module* module = nullptr;
    /// The two guitar models; the song document carries their settings.
    std::array<Guitar, Guitar::kModels> guitars;
    /// The song path later saves and the title use; set by a successful load or save.
    std::string songPath;
    /// The song's undo history (not owned; null when there is none).
    Undo* undo = nullptr;

    // ---- Engine operations.
    /// Binds a plug-in: the services object takes it when it has none, the module gets the
    /// program's version, and the tempo follows the host when the host sends time information.
    void attachHost(IPlugin* plugin);
    /// Stores the rate and re-times whatever depends on it (slot timing is a seam).
    void setSampleRate(float rate);
    /// The host's block size changed: the plug-in sizes the bus.
    void setBlockSize(int frames);
    /// Takes the song's output type into the bus (wanted and actual channels, cleared samples),
    /// then the song's channel and instrument settings (seams). Caller holds the song's lock.
    bool applyModuleSettings();
    /// Renders one block of `frames` (capped at 16384) into the output bus and marks it ready.
    /// 0 done, 2 refused (not the first plug-in instance), 3 the song's lock was busy for 10 ms.
    /// Host's audio thread: no allocation, no unbounded wait.
    int processBlock(int frames);
    /// Multiplies every bus channel in use by `gain` over min(frames, bus frames).
    void applyGain(float gain, int frames);
    /// Copies the host's time information into `timeInfo`, each field only when its valid flag is
    /// set (the others become 0). Null clears the record.
    void takeHostTime(const Vst::VstTimeInfo* host);
    /// True when the record describes a bar the host time map may store: bars, tempo and time
    /// signature valid, a positive tempo and numerator and a positive denominator.
    static bool hostTimeUsable(const Vst::VstTimeInfo& time);

    /// Recomputes one playback slot's timing (0 to 63); false for another number or a detached
    /// engine.
    bool updateTiming(int slot);
    /// Recomputes the timing of slot 0 and every slot in use.
    bool updateAllSlotTiming();
    /// Rebuilds the song playlist over the order list (see the playlist builders); false when it
    /// was left unchanged or the engine is detached.
    bool buildSongPlaylist(int callerHoldsLock, PlaybackSlot* slot, int resetFirst);
    /// Rebuilds the playlists of all 200 patterns; true when every one was replaced.
    bool buildAllPatternPlaylists(int callerHoldsLock, PlaybackSlot* slot);
    /// The song loader's name for it.
    bool buildAllOrderPlaylists(int callerHoldsLock, PlaybackSlot* slot) {
        return buildAllPatternPlaylists(callerHoldsLock, slot);
    }

    bool isReady() const { return outputBus.ready != 0; }
    Global* services() const { return global; }
    bool detached() const { return !ownSong_; }

    // EngineBinding
    IPlugin* boundHost() const override { return host; }
    Module* boundModule() const override { return module; }
    MidiDevices* boundMidiDevices() const override { return nullptr; }

    // ---- Seams (EngineSeams.cpp): each does nothing yet and answers false.
    /// Would silence everything before a load: held MIDI notes, note, meter and status tables,
    /// transport, the voices of every playback slot.
    bool panic();
    /// Would clear the shared note, meter and status tables, the formula context and the
    /// visual objects after an archive load.
    bool resetSongState();
    /// Would copy the song's 64 channel records into the mixer state and apply them.
    bool loadChannelStates();
    /// Transport: whether a song or pattern plays; stop; start song or pattern playback.
    bool isPlaying() const;
    bool stop();
    bool playSong(int order, int row);
    bool playPattern(int pattern, int row, int slot);
    /// Would advance one playback slot by one frame: its new-row and new-tick flags (0 here).
    int advanceSlotFrame(int slot);
    bool processSlotRow(int slot, int frame);
    bool tickSlotChannels(int slot, int frame, int frames);
    bool advanceLoopPositions();
    bool evaluateRowCell(int slot, int channel);
    bool runMacroFrames(int slot, int channel);
    /// Would run the MIDI event formulas over the queued input.
    bool runEventCode();
    /// Would render the voices of every slot into the bus: true when anything sounded.
    bool renderSlots(int frames);
    bool traceSlots();
    bool advanceSong(int frame);
    bool applyCodeRequests();
    bool prepareFormulaContext();
    /// Would take the queued text events of the live link.
    bool drainLiveEvents();
    /// Would queue MIDI events from the host as input.
    bool queueMidiInput(const Vst::VstEvents* events);
    /// Would start and stop the server of the live pipe.
    bool startLiveServer();
    bool stopLiveServer();
    /// Would give the MIDI devices the new block size; flush their output.
    bool setMidiBlockSize(int frames);
    bool flushMidi();
    /// Would render the synthesizer, the guitars and the send reverb into the bus.
    bool renderSynthesizer(int frames);
    bool renderGuitars(int frames);
    bool renderSendReverb(int frames);
    bool runMasterCompressor(int frames);
    /// Would read the preferences file.
    bool loadPreferences();

    // ---- State (in the order of the engine's description).
    Global* global = nullptr;
    Live live;
    std::int16_t blockFrames = 0;
    Audio::OutputBus outputBus{};
    float levelCurrent = 0.0f;
    float levelTarget = 0.0f;
    float gainCurrent = 0.0f;
    float gainTarget = 0.0f;
    /// The 64 playback slots (null in a detached engine).
    std::unique_ptr<SlotTable> slots;
    std::int32_t shownOrder = 0;
    DUVorudPreferences preferences;
    std::unique_ptr<Playlist> songPlaylist;
    std::array<std::unique_ptr<Playlist>, kPatternPlaylists> patternPlaylists;  // one per pattern
    std::int32_t instanceNumber = 0;
    std::int32_t captureMode = 0;
    HostTimeInfo timeInfo;
    std::FILE* captureFile = nullptr;
    std::string userPath;
    std::int32_t currentOrder = -1;
    std::int32_t currentPattern = -1;
    std::int32_t currentRow = -1;
    IPlugin* host = nullptr;
    void* editor = nullptr;  // the editor object, when there is one
    float sampleRate = 0.0f;
    std::uint8_t followHostTempo = 1;
    TransportMode transportMode = TransportMode::idle;
    std::array<LiveInput, kLiveInputs> liveInputs{};
    float meters[2] = {0.0f, 0.0f};
    std::int32_t meterCount = 0;
    std::unique_ptr<Formula::DUVorudParser> playbackParser;
    std::array<std::unique_ptr<Formula::DUVorudParser>, kMacroParsers> macroParsers;
    std::array<std::unique_ptr<Formula::DUVorudParser>, kEventParsers> eventParsers;
    /// Rows subtracted from every host position (set by the plug-in for hosts that count from a
    /// later bar).
    double hostPositionOffset = 0.0;
    /// Flags of the last slot frame (kNewRow, kNewTick); a host loop jump waiting; the host's
    /// loop in rows. Audio thread only.
    std::int32_t slotFlags = 0;
    std::uint8_t loopSyncPending = 0;
    double cycleStart = 0.0;
    double cycleEnd = 0.0;
    static constexpr std::int32_t kNewRow = 2;
    static constexpr std::int32_t kNewTick = 8;

private:
    void clearBus(int frames);
    void measureMeters(int frames);
    void followHost();
    /// On a new tick at `frame` of the block: moves the time record's sample position there and
    /// looks the host time map up at the host position of that frame.
    void findHostTime(int frame);
    /// The host's position in rows from the valid fields of `t`; `known` false when it gave none.
    double hostRows(const Vst::VstTimeInfo& t, double rowsPerBeat, bool& known) const;

    int lastFrameOffset_ = 0;  // the frame the time record's sample position stands at
    std::unique_ptr<Module> ownSong_;
    std::unique_ptr<std::array<std::array<std::int32_t, kHeldKeyColumns>, kHeldKeyRows>> heldKeys_;
};

}  // namespace TQ
