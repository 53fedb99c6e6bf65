// A small VST 2.4 host for tests: loads a plug-in library, answers its host callback as a real
// host would, and drives it through open, rates, resume, blocks of processReplacing, chunks,
// suspend and close.
//
// It is strict where hosts are trusting: output and input buffers carry canary-filled guard areas
// and trap channels past the ones given, and text buffers are checked against the interface's
// limits, so a plug-in that writes where it was given nothing is reported instead of silently
// corrupting the host.
#pragma once

#include "platform/vst/VstAbi.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TQ::test {

enum class VstHostStatus {
    ok,
    libraryMissing,     // dlopen failed
    entryMissing,       // neither "VSTPluginMain" nor "main"
    entryReturnedNull,  // the plug-in refused to start
    badRecord,          // not a plug-in record (magic) or implausible channel counts
    notLoaded,          // a step was asked of a host without a plug-in
    noReplacing,        // the plug-in has no processReplacing
    outputOverrun,      // a write past the frames or outputs given
    inputWritten,       // a write through an input pointer past the inputs given
    stringOverrun,      // a text answer longer than the interface allows
    chunkFailed,        // getChunk answered nothing or setChunk refused
};

/// A step's outcome; `message` says what went wrong in words a test failure can show.
struct VstHostResult {
    VstHostStatus status = VstHostStatus::ok;
    std::string message;

    bool ok() const { return status == VstHostStatus::ok; }
};

/// How the host presents itself and its transport.
struct VstHostSettings {
    std::int32_t version = Vst::kVstVersion;   // answer to the version request; 0 = not a 2.x host
    std::string vendor = "Quorvenda Tests";
    std::string product = "Test Host";
    std::int32_t vendorVersion = 1000;
    double sampleRate = 48000.0;
    std::int32_t blockSize = 512;
    /// Answers to the plug-in's capability queries; texts not listed answer "unknown" (0).
    std::map<std::string, std::int32_t> canDo = {
        {"sendVstEvents", 1},       {"sendVstMidiEvent", 1},    {"sendVstTimeInfo", 1},
        {"receiveVstEvents", 1},    {"receiveVstMidiEvent", 1},
    };
    /// False: the time request answers null, as hosts without a transport do.
    bool answerTime = true;
    /// The transport as the first block sees it. While the playing flag is set, the sample and
    /// quarter-note positions (and the bar start, with bars and time signature valid) move on
    /// after every block; the transport-changed flag is cleared after the first block.
    Vst::VstTimeInfo time = defaultTime();

    static Vst::VstTimeInfo defaultTime();
};

/// One call the plug-in made to the host callback.
struct VstHostCall {
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t value;
    float opt;
    std::string text;  // the query text of canDo
};

/// One event the plug-in sent to the host, copied out of the plug-in's memory.
struct VstReceivedEvent {
    std::int32_t type;           // Vst::EventType
    std::int32_t deltaFrames;
    std::int32_t block;          // index of the block being processed, -1 outside processing
    std::vector<std::uint8_t> bytes;  // the three MIDI bytes, or the system-exclusive dump
};

/// What one run of the whole drive sequence did.
struct VstSequenceReport {
    VstHostResult result;
    std::int32_t blocksRun = 0;
    std::vector<std::uint8_t> chunk;  // the chunk taken after processing
    std::intptr_t setChunkAnswer = 0; // the plug-in's answer when the chunk was given back
};

/// One channel buffer of the test host: its samples end against an inaccessible page, so a write
/// far past them stops the test at once instead of corrupting the heap; the samples between the
/// ones asked for and that page serve as the canary-filled guard area.
class GuardedChannel {
public:
    /// At least `samples` floats, 64-byte aligned.
    explicit GuardedChannel(std::size_t samples);
    ~GuardedChannel();
    GuardedChannel(GuardedChannel&& other) noexcept;
    GuardedChannel& operator=(GuardedChannel&&) = delete;
    GuardedChannel(const GuardedChannel&) = delete;
    GuardedChannel& operator=(const GuardedChannel&) = delete;

    float* data() const { return data_; }
    /// Every float up to the inaccessible page.
    std::size_t size() const { return size_; }
    float* begin() const { return data_; }
    float* end() const { return data_ + size_; }
    float& operator[](std::size_t i) const { return data_[i]; }

private:
    void* mapping_ = nullptr;
    std::size_t mappingBytes_ = 0;
    float* data_ = nullptr;
    std::size_t size_ = 0;
};

class VstTestHost {
public:
    explicit VstTestHost(VstHostSettings settings = {});
    /// Suspends and closes a plug-in still open, then unloads the library.
    ~VstTestHost();
    VstTestHost(const VstTestHost&) = delete;
    VstTestHost& operator=(const VstTestHost&) = delete;

    /// Loads the library (RTLD_LOCAL | RTLD_NOW), calls its entry and checks the record.
    VstHostResult load(const std::string& path);

    /// Calls the entry of a plug-in linked into the test program itself and checks the record,
    /// as load does for a library's entry.
    VstHostResult create(Vst::PluginEntry entry);

    Vst::AEffect* effect() const { return effect_; }
    /// A symbol of the loaded library; null when absent or nothing is loaded.
    void* symbol(const char* name) const;

    /// One dispatcher call; 0 when nothing is loaded.
    std::intptr_t dispatch(Vst::EffectOpcode opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f);

    // The steps of a host's life with a plug-in, each one dispatcher call.
    VstHostResult open();
    VstHostResult setSampleRate(double rate);
    VstHostResult setBlockSize(std::int32_t frames);
    VstHostResult resume();
    VstHostResult suspend();
    /// Closes the plug-in (it deletes itself), its editor first; the library stays loaded until
    /// destruction.
    void close();

    // The editor, as a host drives it from its user-interface thread.
    /// The editor's rectangle (editGetRect); an empty one when the plug-in answers none.
    Vst::ERect editorRect();
    /// Opens the editor in the host's window (an X window id); false when the plug-in refuses.
    bool openEditor(unsigned long parentWindow);
    void idleEditor();
    void closeEditor();
    bool editorOpen() const { return editorOpen_; }

    /// Runs `count` blocks of `frames` (default: the block size) through processReplacing on a
    /// thread of its own, as a host's audio thread would, checking the guard areas after each.
    VstHostResult processBlocks(std::int32_t count, std::int32_t frames = 0);

    /// The plug-in's chunk, copied out; an error when the plug-in gives no data.
    VstHostResult getChunk(std::vector<std::uint8_t>& chunk, Vst::ChunkKind kind = Vst::ChunkKind::bank);
    /// Hands a chunk to the plug-in; returns the plug-in's answer (0 = refused).
    std::intptr_t setChunk(const std::vector<std::uint8_t>& chunk, Vst::ChunkKind kind = Vst::ChunkKind::bank);

    /// A text answer (effect name, vendor, product) checked against its limit.
    VstHostResult queryString(Vst::EffectOpcode opcode, std::size_t limit, std::string& text);

    /// Hands MIDI events to the plug-in before the next block (processEvents).
    std::intptr_t sendMidi(const std::vector<Vst::VstMidiEvent>& events);

    /// open, sample rate, block size, resume, start, `blocks` blocks, stop, chunk out and back in,
    /// suspend, close. Stops at the first failing step.
    VstSequenceReport runSequence(std::int32_t blocks);

    // What the plug-in did to the host.
    std::vector<VstHostCall> calls() const;
    std::int32_t callCount(Vst::HostOpcode opcode) const;
    std::vector<VstReceivedEvent> receivedEvents() const;
    /// The request masks of every time request.
    std::vector<std::int32_t> timeRequests() const;
    /// Room for `count` more calls in the records of calls and time requests: the calls of the
    /// blocks a benchmark times are then recorded without the host allocating in them.
    void reserveCalls(std::size_t count);
    /// Called on the audio thread with every checked block's outputs (`count` channels of
    /// `frames`); none by default.
    using BlockOutput = std::function<void(const float* const* outputs, std::int32_t count, std::int32_t frames)>;
    void onBlockOutput(BlockOutput observer) { blockOutput_ = std::move(observer); }
    /// The last block's output of one channel (`frames` samples).
    std::vector<float> lastOutput(std::int32_t channel) const;
    /// Samples of processed blocks the plug-in left unwritten, and non-finite samples it wrote.
    std::int64_t unwrittenSamples() const { return unwrittenSamples_; }
    std::int64_t nonFiniteSamples() const { return nonFiniteSamples_; }

    const VstHostSettings& settings() const { return settings_; }
    /// The transport for the next blocks; change only between calls.
    Vst::VstTimeInfo& time() { return settings_.time; }

private:
    static std::intptr_t hostCallback(Vst::AEffect* effect, std::int32_t opcode, std::int32_t index,
                                      std::intptr_t value, void* ptr, float opt);
    std::intptr_t answer(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt);
    void recordEvents(const Vst::VstEvents* events);
    VstHostResult runBlocks(std::int32_t count, std::int32_t frames);
    VstHostResult checkBlock(std::int32_t block, std::int32_t frames);
    void advanceTransport(std::int32_t frames);
    VstHostResult needEffect() const;
    VstHostResult start(Vst::PluginEntry entry, const std::string& name);

    VstHostSettings settings_;
    void* library_ = nullptr;
    Vst::AEffect* effect_ = nullptr;
    bool open_ = false;
    bool resumed_ = false;
    bool editorOpen_ = false;

    mutable std::mutex mutex_;  // guards what the callback records
    std::vector<VstHostCall> calls_;
    std::vector<VstReceivedEvent> events_;
    std::vector<std::int32_t> timeRequests_;
    Vst::VstTimeInfo timeAnswer_{};
    std::thread::id audioThread_;
    std::int32_t currentBlock_ = -1;

    // Buffers of the current block: the given channels with guard areas, then trap channels.
    std::vector<GuardedChannel> outputs_;
    std::vector<GuardedChannel> inputs_;
    std::vector<float*> outputPointers_;
    std::vector<float*> inputPointers_;
    std::int32_t outputCount_ = 0;
    std::int32_t inputCount_ = 0;
    std::int32_t blocksRun_ = 0;
    // Events handed to the plug-in stay valid until the next hand-over, as the interface asks.
    std::vector<Vst::VstMidiEvent> sentEvents_;
    std::vector<void*> sentBlock_;
    std::int32_t lastFrames_ = 0;
    BlockOutput blockOutput_;
    std::int64_t unwrittenSamples_ = 0;
    std::int64_t nonFiniteSamples_ = 0;
};

}  // namespace TQ::test
