// The shared services object: one per process, shared by every engine, editor and embedding
// instance. It carries the message sink with its log, the constant tables, the voice pools, the
// live mixer copies of the channel records, the playback statistics, the drawing objects, the send
// buffers, send effects and reverb units, the formula context, and the pointers that bind it to
// the engine whose audio block is running.
//
// It is reference counted: the first engine or editor that needs it creates it (acquire), later
// ones take a reference, and the last release deletes it. While it exists it is the process's
// message listener (postMessage reaches its log) and its tables are the shared constants (the
// note-name lookup reads its pitch table).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/support/Constants.h"
#include "engine/core/GlobalSeams.h"
#include "engine/support/Listener.h"
#include "engine/support/Log.h"
#include "engine/support/Profiler.h"
#include "engine/formula/PlaybackStatistics.h"
#include "engine/formula/CodeServices.h"
#include "engine/formula/FormulaContext.h"
#include "engine/cells/Channel.h"
#include "engine/cells/ModelLimits.h"
#include "engine/sound/Buffer.h"
#include "engine/sound/NotePools.h"
#include "engine/sound/reverb/ReverbUnit.h"
#include "engine/sound/SendEffect.h"

namespace TQ {

/// What the services object reads of an engine when it binds to it. The engine implements it.
class EngineBinding {
public:
    virtual IPlugin* boundHost() const = 0;
    virtual Module* boundModule() const = 0;
    virtual MidiDevices* boundMidiDevices() const = 0;
    /// Where the engine's output lines go (code's `send`); none by default.
    virtual LineOutput* boundLines() const { return nullptr; }

protected:
    ~EngineBinding() = default;
};

class Global final : public Listener, public Constants {
public:
    static constexpr int kChannelRecords = TQ::kChannelRecords;  // the song's 64 channels plus one
    static constexpr int kSendBuffers = 8;      // distortion, delay and reverb pairs, one spare pair
    static constexpr int kReverbUnits = 2;
    static constexpr int kPlotSeries = 3;

    /// With `take`, takes a reference to the process's services object, creating it (reference
    /// count 1) when there is none. In every case then points the three send buses at the send
    /// buffer pairs of the current object and the shared reverb units at its first unit; when
    /// `engine` is given and the object points at no song yet, it takes the engine's song (and its
    /// line output when it has none).
    /// Answers the current object: null when there is none (without `take`) or when it could not
    /// be built. User-interface thread (plug-in, editor and embedding construction).
    static Global* acquire(const EngineBinding* engine, bool take);

    /// Drops a reference; the last one deletes the object (the process pointer is cleared first,
    /// then the send buses become inactive). When `engine` is given and the object lives on, the
    /// host, song and MIDI-device pointers that still lead into that engine are cleared, so that
    /// nothing reads a departed engine's objects before another engine binds. Nothing happens
    /// when there is no object. User-interface thread.
    static void release(const EngineBinding* engine = nullptr);

    /// The process's services object, or null. Any thread.
    static Global* instance();

    /// Points the host, song and MIDI-device pointers at those of `engine` (null clears them).
    /// Block processing calls it at the start of every block, on the audio thread.
    void bindEngine(const EngineBinding* engine);

    /// The message sink: forwards to the log (see Log::message). Any thread; never allocates.
    /// There is no static form of it: the process-wide entry is postMessage (MessageSink.h),
    /// which reaches this object while it exists and does nothing otherwise.
    void message(std::string_view text, int type, float value) override;

    /// What cell code reaches of this object (registered while it exists).
    CodeServices codeServices{channels, &statistics, &formulaContext, &pitch};

    IPlugin* host() const { return host_.load(std::memory_order_acquire); }
    Module* module() const { return module_.load(std::memory_order_acquire); }
    MidiDevices* midiDevices() const { return midiDevices_.load(std::memory_order_acquire); }
    int referenceCount() const { return references_; }

    ~Global() override;

    Global(const Global&) = delete;
    Global& operator=(const Global&) = delete;

    // In construction order.
    Profile::Profiler profiler;
    FramePool framePool;
    NotePool notePool;
    /// Declared after the note and frame pools so that it is torn down first: groups return
    /// their notes and notes their frames to pools that still exist.
    NoteGroupPool noteGroupPool;
    Graphics::Objects drawingObjects;
    /// The live mixer copies of the song's channels; the code language reads and writes them
    /// when no playback slot is current.
    Channel channels[kChannelRecords];
    PlaybackStatistics statistics;
    HostTimeMap hostTimeMap;
    Log log;
    /// The stereo inputs of the distortion, delay and reverb buses (pairs 0-1, 2-3, 4-5) and a
    /// spare pair.
    Buffer sendBuffers[kSendBuffers];
    /// The bus processors, bound to the distortion, delay and reverb buses.
    DistortionS distortion;
    DelayS delay;
    ReverbS reverb;
    /// The reverb units behind the reverb bus: the first runs it, the second follows its settings.
    ReverbUnit reverbUnits[kReverbUnits];
    /// The rate the send buses and reverb units were last set to (0: never); read on the audio thread.
    float sendBusRate = 0.0f;
    std::vector<PlotSeries> plotSeries;
    FormulaContext formulaContext;
    /// Per channel and row (channel by channel, 64 x 256), the field bits of the cells that
    /// formulas reach: the pattern grid colours them. Written and read under the song's lock.
    std::array<std::uint32_t, 64 * 256> cellActivity{};
    EditorResources* editorResources = nullptr;  // created and deleted by the editor
    Undo* undo = nullptr;                        // the undo panel's history, or none
    /// The version the plug-in reports when no host is bound: always 0.
    const float version = 0.0f;
    std::uint8_t concert = 0;  // set by the editor in concert mode; read by the views

    // The note tables (the current pitch table's names), the twelve tuning ratios
    // (pitch.ratio) and the slide tables are the Constants base's.

private:
    Global();

    std::atomic<IPlugin*> host_{nullptr};
    std::atomic<Module*> module_{nullptr};
    std::atomic<MidiDevices*> midiDevices_{nullptr};
    int references_ = 1;  // changed under the lifecycle lock only
};

}  // namespace TQ
