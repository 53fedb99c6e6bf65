// The engine object of one plug-in or embedding instance: a small owner of parts. It owns the
// current song, the playback slots and playlists, the output bus and these parts, each a class
// of its own that the engine hands what it needs at each call:
//   Transport     the mode, the host's time, loop and offset, what is played and shown;
//   RowPlayer     the parsers code runs in and the row step's code (cells, macros, handlers);
//   MasterBus     what renders into the output bus (voices, synthesizer, guitars, reverb
//                 send, capture) and the master stages after it;
//   BuiltInLibrary the instrument library's bank and its worker thread;
//   LiveEndpoint  the live link and what block processing does with its events.
// It holds a reference to the process's shared services object (Global). Block processing
// renders one audio block into the output bus under the song's lock, as a list of stages.
//
// Other layers read the engine through const accessors and change it through its named
// operations; it declares no public field (the song and what the song loader uses are
// SongHost's). The engine's own sources: EngineTransport.cpp (play, stop,
// panic, reset, audition), EnginePlayback.cpp (slot frame steps and row processing),
// EngineSong.cpp (the song's row step), EngineMidi.cpp (the MIDI device table's side),
// EngineRender.cpp (the offline renders), EngineEditor.cpp and EnginePreferences.cpp (the
// named operations through which the editor changes the engine). Several of the engine's
// subsystems are not part of the program yet (the editor's help panel and detection feed);
// their operations are defined together in EngineSeams.cpp: each does nothing and answers false
// ("not done").
//
// An engine can also be built over a song it does not own (Engine(Module*)): a detached engine
// that only loads and saves songs, for the diagnostic tool and the song tests. It takes no
// shared services and never renders; its library holds the library's instruments without their
// sounds, so that what it imports and saves names library instruments as a full engine does.
#pragma once

#include "engine/core/Preferences.h"
#include "engine/core/Global.h"
#include "engine/core/BuiltInLibrary.h"
#include "engine/core/DetectionInbox.h"
#include "engine/core/HelpInbox.h"
#include "engine/core/LiveEndpoint.h"
#include "engine/core/MasterBus.h"
#include "engine/core/OutputBus.h"
#include "engine/core/Oscilloscope.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/core/RowPlayer.h"
#include "engine/core/Transport.h"
#include "engine/model/Playlist.h"
#include "engine/formula/MidiQueues.h"
#include "engine/model/ModuleUndo.h"
#include "engine/model/SongHost.h"
#include "platform/vst/VstAbi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TQ {

struct DUVorudEffect;
class DUVorudV2;
class CompressorS;
class Guitar;
class DUVorudRow;
class AudioCapture;
class IPlugin;
class PreviewPlayer;
namespace Audio {
class PeakScaler;
}
class SampleData;
struct Selection;
class MidiDevices;
class DUVorudLibrary;
class Module;
class Pattern;
namespace Formula {
class BlockWork;
class DUVorudParser;
}  // namespace Formula

/// One key-holding record of the live keyboard input (kept by the editor).
struct LiveInput {
    double time = 0.0;
    std::int32_t heldKeys = 0;
    std::int32_t lastKey = -1;
    std::int32_t spare[2] = {-1, -1};
};

class Engine final : public EngineBinding, public SongHost, private LiveEndpoint::Commands {
public:
    static constexpr int kMaxBlockFrames = Audio::kBusFrames;
    static constexpr int kConstructionWaitMs = 5000;
    static constexpr int kBlockWaitMs = 10;
    static constexpr int kMacroParsers = RowPlayer::kMacroParsers;
    static constexpr int kEventParsers = RowPlayer::kEventParsers;
    static constexpr int kHeldKeyRows = 263;
    static constexpr int kHeldKeyColumns = 120;
    static constexpr int kLiveInputs = TQ::kChannelRecords;
    static constexpr int kPatternPlaylists = TQ::kPatternPlaylists;  // one per pattern of the song
    /// Compiled texts kept: cell formulas of the playback parser; each macro and event parser.
    static constexpr int kPlaybackCodeCache = RowPlayer::kPlaybackCodeCache;
    static constexpr int kMacroCodeCache = RowPlayer::kMacroCodeCache;
    /// Order entries the first column of a new engine's order list plays (patterns 0 to 31).
    static constexpr int kInitialOrders = 32;

    /// processBlock results.
    static constexpr int kBlockDone = 0;
    static constexpr int kBlockNotFirstInstance = 2;
    static constexpr int kBlockLockBusy = 3;

    /// The time information a block asks the host for: position, tempo, bars, cycle and time
    /// signature.
    static constexpr std::int32_t kTimeRequest = Vst::TimeInfoFlags::ppqPosValid | Vst::TimeInfoFlags::tempoValid |
                                                 Vst::TimeInfoFlags::barsValid | Vst::TimeInfoFlags::cyclePosValid |
                                                 Vst::TimeInfoFlags::timeSigValid;

    /// The full engine: its own song, a reference to the shared services object, a ready output
    /// bus. When the song's lock cannot be had within 5 s the engine stays inert (no services,
    /// never ready). Host's user-interface thread.
    Engine();
    /// Whether the engine serves the live link. An offline render serves no client: the user's
    /// link stays free for a running program.
    enum class LiveLink { serve, none };
    /// Whether the synthesizer and the guitars are made with the engine. A module player makes
    /// them only for a song that plays them (makeInstruments): most songs never do, and the
    /// making costs more than some whole renders. The plug-in's MIDI input and editor may play
    /// the synthesizer at any time: its engine makes them at once.
    enum class Instruments { made, onDemand };
    /// The full engine as above; with `LiveLink::none` its live-link server never starts.
    explicit Engine(LiveLink link, Instruments instruments = Instruments::made);
    /// Makes the synthesizer and the guitars when the engine was built without them, at its
    /// rate, and hands them to everything that plays them. False when the engine has no song's
    /// lock to make them under. User-interface thread, before playing.
    bool makeInstruments();
    /// A detached engine over `song` (not owned): loading and saving only.
    explicit Engine(Module* song);
    /// Silences everything, takes the song's lock without limit and releases the services
    /// object (the last reference deletes it).
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- What the song loader and saver use: the song (the engine's own, or the detached
    // engine's; null when there is none), guitars, song path and undo history are SongHost's.

    // ---- Engine operations.
    /// Binds a plug-in: the services object takes it when it has none, the module gets the
    /// program's version, and the tempo follows the host when the host sends time information.
    void attachHost(IPlugin* plugin);
    /// Stores the rate and re-times whatever depends on it (slot 0, the slots in use, the pitch
    /// tables).
    void setSampleRate(float rate);
    /// The host's block size changed: the plug-in sizes the bus.
    void setBlockSize(int frames);
    /// Takes the song's output type into the bus (wanted and actual channels, cleared samples),
    /// then the song's channel settings into the live records. Caller holds the song's lock.
    bool applyModuleSettings() override;
    /// Only the first half of applyModuleSettings: the song's output type into the bus. Caller
    /// holds the song's lock.
    void applyOutputType();
    /// Renders one block of `frames` (capped at 16384) into the output bus and marks it ready.
    /// 0 done, 2 refused (not the first plug-in instance), 3 the song's lock was busy for 10 ms.
    /// Host's audio thread: no allocation, no unbounded wait.
    int processBlock(int frames);
    /// A block that could not take the song: what the host told only in it is kept for the next.
    /// Host's audio thread.
    void blockSkipped();
    /// Copies the host's time information into the transport's record, each field only when its
    /// valid flag is set (the others become 0). Null clears the record.
    void takeHostTime(const Vst::VstTimeInfo* time) { transport_.takeHostTime(time); }
    /// True when the record describes a bar the host time map may store: bars, tempo and time
    /// signature valid, a positive tempo and numerator and a positive denominator.
    static bool hostTimeUsable(const Vst::VstTimeInfo& time) { return Transport::hostTimeUsable(time); }
    /// Rows subtracted from every host position (the plug-in's, for hosts that count from a later
    /// bar). Before blocks run.
    void setHostPositionOffset(double rows) { transport_.setHostPositionOffset(rows); }
    /// Whether the tempo follows the host's (the plug-in sets it for hosts that send their time);
    /// renders and tests that play at the song's own tempo switch it off. Before blocks run.
    void setFollowHostTempo(bool follow) { transport_.setFollowHostTempo(follow); }
    /// The transport: its mode, the host's time, what is played and shown.
    const Transport& transport() const { return transport_; }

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

    bool isReady() const { return outputBus_.ready != 0; }
    /// The process's shared services (null in a detached or inert engine): an object with locks
    /// of its own, shared by every engine.
    Global* services() const { return global_; }
    bool detached() const { return !ownSong_; }

    // EngineBinding
    IPlugin* boundHost() const override { return host_; }
    Module* boundModule() const override { return module; }
    MidiDevices* boundMidiDevices() const override { return midiDevices_.get(); }
    LineOutput* boundLines() const override { return const_cast<Live*>(&link_.live()); }

    // ---- Transport (EngineTransport.cpp). The play operations, stop, panic and reset run on the
    // user-interface thread (or inside a block, where the song's lock is already held): each
    // takes the song's lock for at most 1000 ms and does nothing when it is not had.
    static constexpr int kTransportWaitMs = 1000;
    /// Silences everything: held notes, playback statistics, the status line; idle; every
    /// voice list reset.
    bool panic() override;
    /// While the library worker fills the library chained behind `song`: the read-only catalogue
    /// of its instruments that the load finds them in (never waits).
    DUVorudInstruments* libraryCatalogue(const Module& song) override;
    /// After a song load: the song trimmed, statistics, formula context and drawings cleared.
    bool resetSongState() override;
    /// After a load into the engine's song (lock held): settings applied, slot 0 re-timed, the song
    /// and pattern playlists rebuilt, the channel states loaded.
    void applyLoadedSong() override;
    /// The song's 64 channel records (each its group leader's) into the live mixer records,
    /// then the groups applied over the 65 live records.
    bool loadChannelStates();
    /// The same from another song's records (the song slot 0 plays).
    bool loadChannelStates(const Module& song);
    /// Only the active flags of the live records 0-63, from the song's group leaders.
    void loadChannelActive();
    /// Pattern playback, or song playback while slot 0 has not run past the song playlist, as of
    /// the last finished block (or transport change). Any thread: reads only published state.
    bool isPlaying() const { return transport_.isPlaying(); }
    /// Statistics and slot table reset, then the mode; the song's settings applied.
    void setTransportMode(TransportMode mode);
    /// Transport to stopped (voices ring out), every slot ending, held keys and the formula
    /// access table cleared.
    bool stop() override;
    /// What a start does with the song playlist: builds it anew from the song (an edit may have
    /// changed its flow), or plays it as the last build left it (a render that has just loaded
    /// the song, which that load built it from, and changed nothing since).
    enum class StartPlaylist { rebuilt, asBuilt };
    /// Song playback of the engine's song from order entry `order` at `row`, or from the start
    /// of the song playlist (order -1). False with an error line for a song without orders or a
    /// row the song does not play.
    bool playSong(int order, int row, StartPlaylist playlist = StartPlaylist::rebuilt);
    /// The same for `song`: the engine's own, or a song shown beside it that the engine song's
    /// lock guards too (the song viewer's). The order check, the song and pattern playlists and
    /// the channel states come from `song`; slot 0 plays it and times itself from it, and the
    /// engine's song keeps its own settings. The playlists are rebuilt whenever they describe
    /// another song than `song`.
    bool playSong(Module& song, int order, int row, StartPlaylist playlist = StartPlaylist::rebuilt);
    /// Playback back to the engine's own song after another song played: under the song's
    /// lock, panic, slot 0 left on the engine's song, the song and pattern playlists and the
    /// channel states made from it again. False without the lock (nothing changed then but the
    /// transport's mode).
    bool returnToOwnSong();
    /// The song slot 0 plays (null before anything played), read under the song's lock tried for
    /// `waitMs`; false when the lock was not had.
    bool playedSong(const Module*& song, int waitMs) const;
    /// Pattern playback of `pattern` (0-199) from `row` in slot `slot` (0-63). False for a
    /// pattern or slot outside the song, or when the song's lock was not had.
    bool playPattern(int pattern, int row, int slot) override;
    /// After the song's own code (effect macros, event handlers) changed, and before playback:
    /// splits each member into its sections and compiles them in the parsers that run them, so
    /// that the audio thread finds them ready and neither copies nor compiles. Editing thread,
    /// holding the song's lock.
    void prepareSongCode() { rows_.prepareSongCode(module); }
    /// Plays one row (0-255) of a pattern once (row audition), from its tick `subRow` (0-63; a
    /// sub-row past the row's ticks starts on its last tick): the row's cells, then its sub-rows
    /// from that tick on. False for a pattern, row or sub-row outside the song, or when the
    /// song's lock was not had.
    bool playRow(int pattern, int row, int subRow = 0);
    /// With `full`: panic, playlists rebuilt, song state reset. Always logs the reset.
    bool reset(bool full);
    /// A new empty song with the preferences' tempo, speed and rows per beat; the editor's
    /// temporary page is deleted; playlists, output settings and slot timing follow.
    bool newSong();

    // ---- Audition (EngineTransport.cpp): single cells sounded at once while editing, under the
    // song's lock (1000 ms; nothing happens without it). User-interface thread.
    /// The file browser's audition of a cell on the preview channel 64 (the cell's instrument,
    /// which must not be -1). False when nothing was played.
    bool auditionNote(const DUVorudSubrow& cell, Module* song);
    /// Cuts every voice of the preview channel 64 and forgets the keys held there: the file
    /// browser calls it, holding the song's lock, before its scratch song changes or goes (those
    /// voices point into it).
    void cutPreview();
    /// The editor's audition of a cell on channel `channel` (0-64).
    bool auditionCell(const DUVorudSubrow& cell, int channel);
    /// Ends the audition note of an instrument (0-262) and key (0-119).
    void releaseInstrumentKey(int instrument, int key, bool callerHoldsLock);
    /// The channel + 1 an audition note of the instrument and key sounds on; 0 none.
    int heldKeyChannel(int instrument, int key) const;

    // ---- The editor's operations (EngineEditor.cpp): what the editor and panels change in the
    // engine, named, so that none of them writes the engine's fields. User-interface thread.
    /// Mutes or unmutes song channel `channel` (0-63) as the mixer hears it, the mixer's flag read
    /// under the song's lock: a channel that plays is muted, a muted one plays again (through
    /// setChannelMuted). False for another channel, an engine without services or a song's lock
    /// not had within 1000 ms.
    bool toggleChannel(int channel);
    /// Mutes (`mute`) or unmutes song channel `channel` (0-63): an active record's flags byte
    /// becomes 2 on a mute, an inactive one's 3 on an unmute, any other left alone; then the
    /// mixer's active flags follow (loadChannelActive). Under the song's lock (1000 ms): false,
    /// with nothing changed, without it, for another channel or without a song.
    bool setChannelMuted(int channel, bool mute);
    /// Solos song channel `channel` (0-63), or ends its solo when the song's record has it soloed:
    /// then every channel plays, also those muted before. The song's and the mixer's solo bytes
    /// alike; the mixer's active flags follow. Under the song's lock (1000 ms): false, with
    /// nothing changed, without it, for another channel or without a song.
    bool toggleChannelSolo(int channel);
    /// A key of the live keyboard input went down on `channel` (0-64): one more held key, `key`
    /// the last. The release lowers the count, never below 0. Other channels are ignored.
    void pressLiveKey(int channel, int key);
    void releaseLiveKey(int channel);
    /// The volume a recorded live key wrote into its cell.
    void setLiveKeyVolume(int channel, int volume);
    /// One channel's live input record (0-64; others give channel 0's).
    const LiveInput& liveInput(int channel) const;
    /// Rebuilds the cached playlists: `parts` 1 the whole song's, 2 the pattern `entry`
    /// (negative: slot 0's and every slot's in use), 4 all patterns'. `callerHoldsLock` as the
    /// builders take it.
    void refreshPlaylists(int parts, int entry, bool callerHoldsLock);
    /// The song's undo history (not owned) that saving records "Saved version." into; null none.
    void setUndoHistory(Undo* history) { undo = history; }
    /// Forgets the history when it is this one (its owner goes away); another stays.
    void dropUndoHistory(const Undo* history) {
        if (undo == history) undo = nullptr;
    }
    /// The pattern view's oscilloscope (not owned) that playback is to write; null none. The
    /// owner hands it in once built and takes it back (null) before freeing it.
    void setOscilloscope(Oscilloscope* scope) { oscilloscope_.store(scope, std::memory_order_release); }
    Oscilloscope* oscilloscope() const { return oscilloscope_.load(std::memory_order_acquire); }
    /// What song code asked of the editor since the last take: its command texts and typed keys
    /// in order, the zoom (-1 none), the view's scroll and the cursor (track -1 none).
    struct CodeRequests {
        struct Action {
            int kind = 0;  // Formula::Action::kText or kBlock
            std::string text;
            std::uint8_t block[Formula::Action::kBlockSize] = {};
        };
        std::vector<Action> actions;
        float zoom = -1.0f;
        FormulaContext::ViewRequest view;
        FormulaContext::CursorRequest cursor;
        FormulaContext::SelectionRequest selection;
    };
    /// Moves the requests out of the formula context, which then holds none. Tries the song's
    /// lock once (code fills the requests under it): false when it is busy or there are no
    /// services, leaving the requests for a later take.
    bool takeCodeRequests(CodeRequests& out);
    /// The editor object that now shows this engine, or null when it goes.
    void attachEditor(void* editorObject);
    /// The file the song is saved to from now on; empty makes the next save ask for a name.
    void setSongPath(std::string path);
    /// The views draw for a concert from now on (services' concert flag).
    void enterConcertMode();

    // ---- Code during playback (the row player, RowPlayer.cpp).
    /// Carries out the playback requests code queued, for `slot` (null: the first playing slot,
    /// else slot 0). True when it changed what plays. Song's lock held.
    bool applyCodeRequests(PlaybackSlot* slot) { return rows_.applyCodeRequests(rowScope(), slot); }
    /// The row player: the parsers code runs in (tests read their compile counts).
    const RowPlayer& rowPlayer() const { return rows_; }
    /// Queues the MIDI events of a block for the song's event handlers: into the exchange's
    /// fixed-capacity input list, waiting at most 10 ms for it; events past its capacity are
    /// dropped.
    bool queueMidiInput(const Vst::VstEvents* events);

    // ---- The built-in instrument library (BuiltInLibrary.cpp). User-interface
    // thread.
    /// The library bank, chained behind the song's bank and filled by the library worker (its
    /// own locks guard it, as the song's bank); null in an inert engine. A detached engine
    /// shares one that holds the library's instruments without their sounds (read only).
    DUVorudLibrary* library() const { return library_.library(); }
    /// Starts the library worker on a thread of its own, once: only for instance 1 (or 0), an
    /// untouched library and no worker started before. False when it was not started.
    bool startLibrary() { return library_.start(instanceNumber_); }
    /// Loads the library again on a new worker, after asking a running one to stop and waiting
    /// for it to end, with every voice silenced (they may play the sounds being replaced). False
    /// in a detached engine and in every instance but the first (as startLibrary).
    bool reloadLibrary() { return library_.reload(instanceNumber_, slots_.get()); }
    /// Asks a running worker to stop and waits for it (and its loaders) to end. A library not
    /// started yet then never starts (startLibrary answers false); reloadLibrary still loads it.
    void stopLibrary() { library_.stop(); }
    /// A worker was started and has not finished yet.
    bool libraryLoading() const { return library_.loading(); }
    /// Waits for a running worker to finish (the library is then complete).
    void waitForLibrary() { library_.wait(); }
    /// Converts the bank patches the library's synthesizer instruments name into their working
    /// patch slots. False without a library (or a synthesizer).
    bool loadInternalSynthPatches() { return library_.loadSynthPatches(); }

    // ---- The live link (its endpoint, LiveEndpoint.cpp).
    /// The link: clients send events, receive answers and set the receiver of the output lines
    /// through its own locked operations.
    Live& live() { return link_.live(); }
    const Live& live() const { return link_.live(); }
    /// Takes and handles every queued event. Audio thread, song's and "Live" locks held. True
    /// when any was handled.
    bool drainLiveEvents() { return link_.drainEvents(rowScope()); }
    /// The embedding's block (Engine.cpp): renders `frames` and interleaves the bus's channels into `buffer`
    /// (`channels` floats per frame; channels the bus lacks are zeroed), scaled down when the
    /// output ever peaked above 1.0. 0 done (also when an offline render owns the engine: silence),
    /// 5 the previous block was not taken, 6 no block was made, 7 not ready, else the block's
    /// own failure code.
    int renderForApi(float* buffer, int frames, int channels);
    /// The highest output peak renderForApi has seen; it only rises. Process-wide.
    static float apiPeak();

    // ---- Seams (EngineSeams.cpp): each does nothing yet and answers false.
    /// Would feed the pattern view's level and pitch trace; the view is not built yet.
    bool traceSlots();
    // ---- The editor's help panel (EngineSeams.cpp): the events' requests are queued for the
    /// editor (audio thread: no wait, no allocation); false when the inbox was full and the
    /// request dropped, or the event is of no kind the panel takes.
    bool helpShow(bool show) override;
    bool helpHandleEvent(const LiveEvent& event) override;
    bool focusMainFrame() override;
    /// The oldest queued help request: user-interface thread (the editor's update). False when
    /// none waits.
    bool takeHelpRequest(HelpRequest& request);
    /// Help requests dropped because the editor did not take them in time.
    std::uint64_t helpRequestsDropped() const { return help_.dropped(); }
    // ---- Live detections (DetectionInbox.cpp).
    /// Queues a detection message for the editor: audio thread, never waits or allocates. False
    /// when the inbox was full and the message was dropped.
    bool readDetections(const std::uint8_t* bytes, std::size_t length) override;
    /// The oldest queued detection message into `message` (DetectionInbox::kMessageBytes of
    /// room): user-interface thread. False when none waits.
    bool takeDetections(std::uint8_t* message, std::size_t& length);
    /// Detection messages dropped because the editor did not take them in time.
    std::uint64_t detectionsDropped() const { return detections_.dropped(); }
    /// The MIDI devices' delay follows the new block size (EngineMidi.cpp); their output is
    /// flushed once per block. False without devices.
    bool setMidiBlockSize(int frames);
    bool flushMidi();
    // ---- Offline renders (EngineRender.cpp), user-interface thread.
    /// Renders the active channels of `selection` (tracks and rows of its pattern, as the
    /// pattern's playlist plays them) mixed into `target`: two channels, 32 bits, the engine's
    /// rate, reused when its length and rate match. False, rendering nothing, for an inactive
    /// selection, a length past the sample limit or memory that is short; false too when the
    /// song's lock was not had within 1000 ms for some piece (that piece stays silent).
    bool renderSelection(const Selection& selection, SampleData& target);
    /// Takes a render's frames as they are made, left and right, `frames` of each (at most
    /// PreviewPlayer::kFrames); answers false to stop the render.
    using RenderSink = std::function<bool(const float* left, const float* right, int frames)>;
    /// The same render handed to `sink` piece by piece, in memory that does not grow with its
    /// length, and without the sample limit: `length` (when given) is set to the render's frames
    /// before the first piece. False as above, or when the sink stopped it.
    bool renderSelection(const Selection& selection, const RenderSink& sink, std::int64_t* length = nullptr);
    /// Plays instrument `instrument` (chain index) at C-5 into the first channel of `target`
    /// over its frames. False when the song's lock was not had within 1000 ms.
    bool renderInstrumentPreview(int instrument, SampleData& target);
    /// Makes the auxiliary player of both renders on first use and points it at the engine's
    /// rate and song; false when there is none (no slots or services).
    bool ensurePreviewPlayer();

    /// Stores the capture mode: 0 closes the capture file (after writing what waits), 1 opens
    /// userPath + ".export" when none is open; others only store it. User-interface thread.
    void setCaptureMode(int mode);
    /// Builds the MIDI device table over the system's ports (one warning without a sequencer)
    /// and opens its outputs unless the preferences switch MIDI output off.
    void openMidiDevices();
    /// Reads "Quorvenda.ini" into the record (and, when a scheme is given, its keyboard scheme,
    /// rebuilt from the defaults first). True when the file was found and read; otherwise the
    /// record is left as it was.
    bool loadPreferences(PreferencesScheme* scheme = nullptr);

    /// Puts the master level and gain on the song's settings at once, where a host's idle blocks
    /// would have brought them (they start at 0 and glide 1% a block): renders that start playing
    /// right after the engine is built begin at full level.
    void settleMasterLevels();
    /// Whether blocks time themselves (the audio load, the profile's statistics): on unless
    /// turned off. Offline renders whose songs read no times turn it off: a block's clock reads
    /// are a few percent of its work there.
    void setTimesBlocks(bool on) { timesBlocks_ = on; }

    // ---- The parts and the state, as other layers read them.
    /// The master bus: what renders into the output bus (voices, synthesizer, guitars, reverb
    /// send) and the master stages after it (level, capture, meters, compressor, gain).
    const MasterBus& master() const { return master_; }
    /// Frames between a block's sound and its output: the master compressor's lookahead, when it
    /// runs. An offline render drops them; the plug-in reports them to its host as its latency.
    int outputDelayFrames() const;
    /// The output bus: the finished block its consumer (the plug-in, the embedding interface,
    /// the bus library) reads in place.
    const Audio::OutputBus& output() const { return outputBus_; }
    /// The frames of the block being rendered (or the last one).
    int blockFrames() const { return blockFrames_; }
    /// The 64 playback slots (null in a detached engine).
    const SlotTable* slots() const { return slots_.get(); }
    /// The song playlist and the playlist of pattern `pattern` (0-199; null outside, and in a
    /// detached engine).
    const Playlist* songPlaylist() const { return songPlaylist_.get(); }
    const Playlist* patternPlaylist(int pattern) const {
        return pattern >= 0 && pattern < kPatternPlaylists ? patternPlaylists_[static_cast<std::size_t>(pattern)].get()
                                                           : nullptr;
    }
    /// The user's preferences record; the engine reads its MIDI settings and new-song defaults.
    const DUVorudPreferences& preferences() const { return preferences_; }
    /// The plug-in instance the engine serves (1 the first, 0 outside a plug-in): only the first
    /// renders and loads the library.
    int instanceNumber() const { return instanceNumber_; }
    /// 0 off, 1 raw capture while playing, 2 and 3 offline renders own the engine.
    int captureMode() const { return captureMode_.load(); }
    /// The user's data folder + "/Quorvenda": the capture's file and the editor's temporary page
    /// are named from it (empty when there is no data folder).
    const std::string& userPath() const { return userPath_; }
    /// The plug-in that hosts the engine, when there is one.
    IPlugin* host() const { return host_; }
    /// The editor object that shows the engine, when there is one.
    void* editor() const { return editor_; }
    float sampleRate() const { return sampleRate_; }
    /// Times every block: its load is the busy share of the host's block period.
    const ProfilerType<1, 100>& audioProfiler() const { return audioProfiler_; }
    /// The MIDI device table (null in a detached or inert engine): a shared object with locks
    /// of its own, as the services are.
    MidiDevices* midiDevices() const { return midiDevices_.get(); }
    /// The auxiliary player of the offline renders (null until a render made it).
    const PreviewPlayer* previewPlayer() const { return previewPlayer_.get(); }

    // ---- What the plug-in and the embedding change (user-interface thread, before blocks run,
    // unless said).
    /// The plug-in instance the engine serves.
    void setInstanceNumber(int number) { instanceNumber_ = number; }
    /// A detached engine works with the process's shared services for a while (the score tool
    /// loads the song's channels into their live records); null gives them back. A full engine
    /// keeps its own.
    void lendServices(Global* services) {
        if (detached()) global_ = services;
    }
    /// The user's data folder the capture's file is named from.
    void setUserPath(std::string path) { userPath_ = std::move(path); }
    /// The host's block size: the bus holds `frames` (at most its capacity), cleared, and no
    /// finished block waits. Song's lock held.
    void resizeOutput(int frames);
    /// Backs the memory that blocks of `frames` write first (the slots' channel buffers) before
    /// blocks run (the plug-in's resume), so that the first block that plays takes no page
    /// faults there. Song's lock held; not on the audio thread.
    void prepareBlocks(int frames);
    /// The consumer's guard against clipping over the finished block's first `frames` of
    /// `channels` channels: `scaler` measures the peaks into the bus, and the block is scaled in
    /// place by the factor it answers (which is returned). Audio thread.
    float scaleOutput(Audio::PeakScaler& scaler, int channels, int frames);
    /// The consumer took the finished block: the next block may render.
    void outputTaken() { outputBus_.blockReady = 0; }

    // ---- The user's preferences as the editor changes them (EnginePreferences.cpp); the engine
    // reads the MIDI settings on the audio and MIDI threads, the rest on this one.
    /// Where the editor's main window stands.
    void setWindowPlace(int left, int top, int right, int bottom);
    /// 1: the editor's manual key mode (its own key filter); 0 off.
    void setKeyboardMode(int mode);
    void setAlwaysOnTop(bool onTop);
    /// Whether the pattern view follows the playing pattern.
    void setFollowPattern(bool follow);
    void setShowDependencies(bool show);
    /// The answer to the .zq file association: 1 associated, 2 declined.
    void setFileAssociation(int answer);
    /// What a new song starts with: tempo, speed, rows per beat and the timing mode; and the
    /// program version the record was last written by.
    void setNewSongDefaults(double tempo, double speed, int rowsPerBeat, int timingMode);
    void setPreferencesVersion(double version);
    /// The folders the file dialogs start in; a folder too long for the record keeps the stored
    /// one (a cut path would name another folder).
    void setFolders(const char* project, const char* sample, const char* instrument);
    /// 0 virtual piano, 1 MIDI input, 2 alphanumeric keys.
    void setMidiInputMode(int mode);
    /// The MIDI output's delay in ms (-1: one block); the devices take it with the next block size.
    void setMidiDelay(int delayMs);

private:
    /// Tests that set up what no operation sets (a slot's state, a forged block) reach the
    /// state through it (tests/support/EngineProbe.h).
    friend struct EngineProbe;

    /// Hands the synthesizer and the guitars (or their absence) to the song's patch store, the
    /// voices and the MIDI devices.
    void bindInstruments();

    // ---- Row sequencing (EnginePlayback.cpp); audio thread, song's lock held.
    /// One frame's position step of a slot: its kNewRow / kNewTick flags.
    int advanceSlotFrame(PlaybackSlot& slot);
    /// After every slot's frame step: positions move by their increments.
    /// On a new tick of a slot in pattern playback: the row's cells (formulas, code requests,
    /// effects, notes), or the macro frames on a tick within a row. True while a jump is pending.
    bool processSlotRow(PlaybackSlot& slot, const HostTimeInfo* time, int frame);
    /// The slot effects of one channel's cell at the slot's row: true for a B jump.
    bool processSlotEffects(PlaybackSlot& slot, int channel);
    /// Loops or ends a slot at the edge of its row range: true when it ended.
    bool checkSlotEnd(PlaybackSlot& slot);
    /// The per-tick voice update of the slot's channels: true while a channel it owns sounds.
    bool tickSlotChannels(PlaybackSlot& slot, int frame, int frames);

    // ---- Song sequencing (EngineSong.cpp): the row step of slot 0 in song playback and row
    // audition.
    bool advanceSong(const HostTimeInfo* time, int frame);

    /// The answer of isPlaying from the slots themselves; the song's lock must be held.
    bool playingUnderLock() const;
    /// Publishes whether slot 0 is still within the song playlist (song's lock held).
    void publishPlayingState();
    /// Stop and panic alike: the mode, an empty status line, and the held MIDI notes answered;
    /// then `underLock` runs with the song's lock. False without a song or slots, or when the lock
    /// is not had in time (the voices are touched only under it; held notes are answered either
    /// way).
    template <typename Body>
    bool endTransport(TransportMode mode, Body&& underLock);

    void followHost();
    /// A song playlist build a start or code began goes on within its share of the block
    /// (EnginePlayback.cpp).
    void continueSongPlaylists();
    /// On a new tick at `frame` of the block, with a host and shared services: the transport
    /// finds the host's bar at that frame.
    void findHostTime(int frame);
    /// The block's note texts (the notes that ended and started per channel) as one "Note" line
    /// into the output ring, when there are any and the line has a reader (a served link or a
    /// receiver).
    void sendNoteTexts();
    /// The stages of processBlock before the reverb and the master bus. The host's time, the
    /// block size and the cleared bus; following the host.
    void startBlockTime();
    /// The release of the synthesizer's and the guitars' notes a stop or panic asked for before
    /// the block, done before the block's rows and events start new notes (at the block's MIDI
    /// flush it would release the first row's notes of a new play at once).
    void releaseStoppedInstruments();
    /// The queued text events and the MIDI input for code, each when its lock is had within
    /// 10 ms (else they wait for the next block).
    void takeQueuedInput(MidiQueues& midi);
    /// Every frame's slot steps and rows, then the voices into the bus; a stopped transport whose
    /// voices fell silent goes idle.
    void playSlots(Profile::Profiler* profile);
    /// While a song or pattern plays: the block's levels, pitches and play position into the
    /// view's oscilloscope, when one is set (`from`: slot 0's position as the block began).
    void traceBlock(double from);
    /// MIDI output flushed, the synthesizer and the guitars into the bus.
    void renderInstruments(Profile::Profiler* profile);
    /// One frame of song playback or row audition (slot 0 leads), of the other modes (every
    /// slot in use steps on its own).
    void advanceSongFrame(int frame);
    void advanceSlotsFrame(int frame);

    /// What the row player's code works on: the song, the slots, the shared services, the
    /// transport, the master bus's code objects, the MIDI devices, the MIDI exchange, the block's
    /// work, and `context` (a row step's, as it began it) or the current formula context.
    RowScope rowScope(FormulaContext& context);
    RowScope rowScope() { return rowScope(FormulaContext::current()); }
    /// Resets a slot for a new playback: no pattern, row 0, positions 0, indices -1, free,
    /// loops armed.
    static void resetSlot(PlaybackSlot& slot);
    /// Plays an audition cell on slot 0's voice list of a channel and updates the list at once.
    void soundAudition(const DUVorudSubrow& cell, const Module* song, int channel);
    /// Records an audition key's channel, releasing the note it held before.
    void holdKey(int instrument, int key, int channel);
    /// Re-runs the release of the notes of one channel of a slot that play an instrument's key
    /// (channel 64 with key 0: any instrument).
    void releaseKey(PlaybackSlot& slot, int channel, int instrument, int key);
    // ---- State.
    /// The process's MIDI exchange and the block's unfinished work (cluster reductions,
    /// counterpoint searches), taken once and handed to the stages that use them: the block's
    /// input, the row player, the live link and, through the formula context, the code they run.
    MidiQueues& midi_;
    Formula::BlockWork& work_;
    Global* global_ = nullptr;  // the shared services (null in a detached or inert engine)
    IPlugin* host_ = nullptr;
    void* editor_ = nullptr;
    float sampleRate_ = 0.0f;
    std::int16_t blockFrames_ = 0;
    /// Set on the user-interface thread, read by blocks.
    std::atomic<Oscilloscope*> oscilloscope_{nullptr};
    std::int32_t instanceNumber_ = 0;
    /// Set on the user-interface thread (setCaptureMode), read by blocks.
    std::atomic<std::int32_t> captureMode_{0};
    std::string userPath_;
    DUVorudPreferences preferences_;
    Audio::OutputBus outputBus_{};
    std::unique_ptr<SlotTable> slots_;
    std::unique_ptr<Playlist> songPlaylist_;
    std::array<std::unique_ptr<Playlist>, kPatternPlaylists> patternPlaylists_;  // one per pattern
    /// The song the song and pattern playlists describe: the engine's, else the song the last
    /// playSong of another song built them from.
    const Module* playlistSong_ = nullptr;
    /// The playlists made from the engine's song again when another song's are in them; the
    /// caller holds the song's lock.
    void ownPlaylists();
    std::unique_ptr<PreviewPlayer> previewPlayer_;
    /// Held for every use of the preview player (selection renders, the pattern view's worker,
    /// instrument previews), whichever thread renders: the player is one for the engine.
    Mutex renderLock_{"Render"};
    ProfilerType<1, 100> audioProfiler_{"Audio"};
    bool timesBlocks_ = true;
    std::unique_ptr<MidiDevices> midiDevices_;
    char statusText_[577] = {};
    std::unique_ptr<Module> ownSong_;
    std::unique_ptr<std::array<std::array<std::int32_t, kHeldKeyColumns>, kHeldKeyRows>> heldKeys_;
    std::array<LiveInput, kLiveInputs> liveInputs_{};
    MasterBus master_{outputBus_};
    Transport transport_;
    BuiltInLibrary library_;
    RowPlayer rows_;
    DetectionInbox detections_;  // before the link, whose events fill it
    HelpInbox help_;             // before the link, whose events fill it
    LiveEndpoint link_{module, rows_, *this};
    // Whether the live link's server and writer run: without them (and without a receiver) the
    // output lines would only fill a ring nobody reads.
    bool servesLink_ = false;
};

}  // namespace TQ
