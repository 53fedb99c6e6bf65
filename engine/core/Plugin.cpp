#include "engine/core/Plugin.h"

#include "engine/support/Listener.h"
#include "engine/support/MessageSink.h"
#include "engine/support/ProgramVersion.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/Module.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongLoader.h"
#include "engine/sound/synth/SynthInstrument.h"
#include "platform/Version.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace TQ {

namespace {

using namespace Vst;

constexpr int kChunkLockWaitMs = 1000;

std::atomic<int> livePlugins{0};
// Set by the constructor when the editor cannot be built; the entry then drops the plug-in.
std::atomic<bool> refused{false};
std::atomic<Engine*> currentEngine{nullptr};
std::atomic<DUVorudPlugin::EditorFactory> editorFactory{nullptr};
// Hosts may create plug-ins on several threads; the single-instance test and the construction
// it guards must not interleave.
std::mutex entryMutex;

// Without a window to put a box in, the user learns of a refusal from stderr and the log.
void tellUser(const char* text) {
    std::fprintf(stderr, "Quorvenda: %s\n", text);
    postMessage(text, kLogMessage, 1.0f);
}

// The input is given as a full record; only the speakers of its channels may be read.
void copyArrangement(VstSpeakerArrangement& target, const VstSpeakerArrangement& source) {
    target = VstSpeakerArrangement{};
    target.type = source.type;
    target.numChannels = std::max(source.numChannels, 0);
    const int speakers = std::min(target.numChannels, kMaxSpeakers);
    std::memcpy(target.speakers, source.speakers, sizeof(VstSpeakerProperties) * static_cast<std::size_t>(speakers));
}

void setArrangement(VstSpeakerArrangement& target, std::int32_t type, std::int32_t channels) {
    target = VstSpeakerArrangement{};
    target.type = type;
    target.numChannels = channels;
}

}  // namespace

Vst::AEffect* DUVorudPlugin::create(Vst::HostCallback host) {
    if (AudioEffectX::hostVersion(host) == 0) return nullptr;
    if (!__builtin_cpu_supports("sse")) {
        tellUser("ERROR: Quorvenda requires an SSE - compatible processor(Intel PIII or higher).");
        return nullptr;
    }
    std::lock_guard<std::mutex> one(entryMutex);
    if (livePlugins.load() >= 1) {
        tellUser("ERROR: You can only run one instance of Quorvenda at a time.");
        return nullptr;
    }
    refused = false;
    auto* plugin = new (std::nothrow) DUVorudPlugin(host);
    if (!plugin) return nullptr;
    if (refused) {
        delete plugin;
        return nullptr;
    }
    currentEngine = &plugin->engine_;
    return plugin->getAeffect();
}

int DUVorudPlugin::liveCount() { return livePlugins.load(); }

void DUVorudPlugin::setEditorFactory(EditorFactory factory) { editorFactory = factory; }

DUVorudPlugin::DUVorudPlugin(Vst::HostCallback host) : AudioEffectX(host, 0, 0) {
    engine_.setInstanceNumber(++livePlugins);
    version_ = Version::kNumber;
    setProgramVersion(version_);

    char vendor[kMaxVendorStringLength];
    char product[kMaxProductStringLength];
    getHostVendorString(vendor);
    getHostProductString(product);
    copyText(hostVendor_, vendor, kHostTextSize);
    copyText(hostProduct_, product, kHostTextSize);
    hostVendorVersion_ = getHostVendorVersion();
    // The capability does not change while the plug-in lives: asked once, not per block.
    sendsTimeInfo_ = !hostProductIs("Quorvenda") && AudioEffectX::canHostDo("sendVstTimeInfo") == 1;

    engine_.attachHost(this);

    setFlag(EffectFlags::canReplacing, true);
    setFlag(EffectFlags::programChunks, true);
    setFlag(EffectFlags::hasVu, true);
    setFlag(EffectFlags::isSynth, true);
    setNumInputs(0);
    setNumOutputs(2);
    setArrangement(inputArrangement_, SpeakerArrangementType::empty, 0);
    setArrangement(outputArrangement_, SpeakerArrangementType::stereo, 2);
    setUniqueID(kUniqueId);
    // The master compressor looks ahead: a host that knows by how much starts a position's row
    // at that position's frame.
    setInitialDelay(CompressorS::kDelayFrames);
    // Without an installed editor the record's editor flag stays clear and the editor opcodes
    // answer 0.
    if (EditorFactory make = editorFactory.load()) {
        editorObject_ = make(*this);
        setEditor(editorObject_.get());
    }

    setBlockSize(getBlockSize());
    engine_.setSampleRate(getSampleRate());
    engine_.setHostPositionOffset(hostVendorIs(kOffsetHostVendor) ? kOffsetHostRows : 0.0);

    wantEvents(1);
    AudioEffectX::resume();
}

DUVorudPlugin::~DUVorudPlugin() {
    // The editor's windows and panels reach the engine: they go first.
    setEditor(nullptr);
    editorObject_.reset();
    {
        // A bus callback that is running on this engine finishes first; later ones find none.
        std::lock_guard<std::mutex> callbacks(currentLock());
        Engine* self = &engine_;
        currentEngine.compare_exchange_strong(self, nullptr);
    }
    --livePlugins;
}

Engine* DUVorudPlugin::current() { return currentEngine.load(); }

std::mutex& DUVorudPlugin::currentLock() {
    static std::mutex lock;
    return lock;
}

bool DUVorudPlugin::hostVendorIs(const char* text) const { return text && strcasecmp(hostVendor_, text) == 0; }
bool DUVorudPlugin::hostProductIs(const char* text) const { return text && strcasecmp(hostProduct_, text) == 0; }

const Vst::VstTimeInfo* DUVorudPlugin::getTimeInfo() {
    if (sendsTimeInfo_) {
        if (const VstTimeInfo* answer = AudioEffectX::getTimeInfo(Engine::kTimeRequest)) {
            timeRecord_ = *answer;
            return &timeRecord_;
        }
    }
    timeRecord_ = VstTimeInfo{};
    timeRecord_.sampleRate = getSampleRate();
    return &timeRecord_;
}

void DUVorudPlugin::setBlockSize(std::int32_t frames) {
    // The bus and the stored size are the audio thread's: they change only between blocks. A
    // block that resizes holds the song already and takes it again at once.
    MutexLock lock(*engine_.module, kWaitForever);
    AudioEffectX::setBlockSize(frames);
    engine_.setMidiBlockSize(frames);
    engine_.resizeOutput(frames);
}

std::intptr_t DUVorudPlugin::forwardToHostObject(std::intptr_t a, std::intptr_t b, std::intptr_t c) {
    if (hostObject_) return hostObject_->command(a, b, c);
    static const std::intptr_t nothing[4] = {};
    return reinterpret_cast<std::intptr_t>(&nothing);
}

std::intptr_t DUVorudPlugin::dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                        float opt) {
    // A private opcode of the desktop program: is the engine playing?
    if (opcode == -1) return engine_.isPlaying() ? 1 : 0;
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
}

std::intptr_t DUVorudPlugin::vendorSpecific(std::int32_t index, std::intptr_t, void* ptr, float) {
    if (index == -3 && ptr) {
        // Cut to the buffer, always terminated.
        copyText(argumentText_, static_cast<const char*>(ptr), kArgumentSize);
    } else if (index == -2) {
        hostObject_ = static_cast<IHost*>(ptr);
    } else if (index == Vst::EditorIdleSchedule::kVendorIndex && ptr) {
        Vst::AEffEditor* editor = getEditor();
        if (!editor) return 0;
        auto* schedule = static_cast<Vst::EditorIdleSchedule*>(ptr);
        schedule->descriptor = editor->idleDescriptor();
        schedule->dueMs = editor->idleDueMs();
        return 1;
    }
    return 0;
}

void DUVorudPlugin::open() { engine_.startLibrary(); }

void DUVorudPlugin::resume() {
    {
        // The blocks' first writes of memory happen here, not in the first block that plays. Only
        // a saving: a song lock held long elsewhere leaves them to the first block.
        MutexLock lock(*engine_.module, 1000);
        if (lock.taken()) engine_.prepareBlocks(getBlockSize());
    }
    wantEvents(1);
    AudioEffectX::resume();
}

void DUVorudPlugin::setSampleRate(float rate) {
    // The rate scales delay lines, tick lengths and tables: a rate no device runs at (infinity,
    // not a number, 0) would overflow them, so the plug-in goes on at the last valid one.
    if (!(rate >= kLowestRate && rate <= kHighestRate)) {
        if (!rateRefusalReported_) {
            rateRefusalReported_ = true;
            char text[160];
            std::snprintf(text, sizeof text,
                          "WARNING: The host's sample rate of %g Hz is ignored; playing on at %g Hz.",
                          static_cast<double>(rate), static_cast<double>(getSampleRate()));
            postMessage(text, kLogMessage, 0.0f);
        }
        return;
    }
    // Between blocks only: every block reads the rate, the bus and the slots' timing.
    MutexLock lock(*engine_.module, kWaitForever);
    AudioEffectX::setSampleRate(rate);
    setBlockSize(getBlockSize());
    engine_.setSampleRate(rate);
}

void DUVorudPlugin::processReplacing(float** inputs, float** outputs, std::int32_t frames) {
    process(inputs, outputs, frames);
}

void DUVorudPlugin::process(float**, float** outputs, std::int32_t frames) {
    if (!outputs || frames <= 0) return;
    // The host gave numOutputs buffers, whatever arrangement it set since.
    const int given =
        std::clamp(std::min(outputChannels_.load(std::memory_order_relaxed), effect_.numOutputs), 0, effect_.numOutputs);
    for (int c = 0; c < given; ++c)
        if (outputs[c]) std::fill_n(outputs[c], frames, 0.0f);

    if (engine_.captureMode() >= 2) return;
    const Audio::OutputBus& bus = engine_.output();
    if (!bus.ready) return;
    // Held until the bus is copied out, so that a block size or rate change from the host's
    // other thread cannot clear or resize it halfway; a busy song leaves this block silent.
    MutexLock lock(*engine_.module, Engine::kBlockWaitMs);
    if (!lock.taken()) {
        engine_.blockSkipped();
        return;
    }
    if (!bus.blockReady) {
        // The seven block timers start before the block and are recorded after it.
        Global* global = engine_.services();
        if (global) global->profiler.startBlock();
        engine_.processBlock(frames);
        if (global) global->profiler.recordBlock();
    }
    if (!bus.blockReady) return;

    // Never more than this call's buffers hold, even when the finished block was longer.
    const int n = std::clamp(std::min({engine_.blockFrames(), bus.frames, frames}), 0, Audio::kBusFrames);
    const int channels = std::min<int>(bus.channelCount, Audio::kBusChannels);
    engine_.scaleOutput(peakScaler_, channels, n);
    for (int c = 0; c < std::min(channels, given); ++c)
        if (outputs[c]) std::copy_n(bus.channels[c], n, outputs[c]);
    engine_.outputTaken();
}

std::int32_t DUVorudPlugin::getChunk(void** data, bool isPreset) {
    if (isPreset) {
        postMessage("ERROR: Saving to host... failed.", kLogMessage, 1.0f);
        return 0;
    }
    postMessage("Saving to host...", kStatusMessage, 0.0f);
    bool saved = false;
    {
        MutexLock lock(*engine_.module, kChunkLockWaitMs);
        saved = lock.taken() && saveSongArchive(engine_, chunk_, DocumentFlags::kSongArchive);
    }
    if (!saved || chunk_.empty() || chunk_.size() > static_cast<std::size_t>(INT32_MAX)) {
        chunk_.clear();
        postMessage("ERROR: Saving to host... failed.", kLogMessage, 1.0f);
        return 0;
    }
    *data = chunk_.data();
    postMessage("Saving to host... completed.", kStatusMessage, 1.0f);
    return static_cast<std::int32_t>(chunk_.size());
}

std::int32_t DUVorudPlugin::setChunk(void* data, std::int32_t size, bool isPreset) {
    if (isPreset) return 0;
    postMessage("Loading from host...", kStatusMessage, 0.0f);
    // Only a complete load counts: a chunk read with errors (no song document, say) is refused.
    const int result = loadSongArchiveBytes(engine_, data, static_cast<std::size_t>(size));
    if (result != kLoadDone) {
        postMessage("ERROR: Loading from host... failed.", kLogMessage, 1.0f);
        return 0;
    }
    postMessage("Loading from host... completed.", kStatusMessage, 1.0f);
    return result;
}

bool DUVorudPlugin::getOutputProperties(std::int32_t index, Vst::VstPinProperties* properties) {
    const int count = outputArrangement_.numChannels;
    if (!properties || index < 0 || index >= count) return false;
    static const char* const kMono[] = {"Mono Output"};
    static const char* const kStereo[] = {"Stereo Left", "Stereo Right"};
    static const char* const kThree[] = {"Front Left", "Front Right", "Centre"};
    static const char* const kFour[] = {"Front Left", "Front Right", "Rear Left", "Rear Right"};
    static const char* const kMany[] = {"Front Left",    "Front Right",    "Centre",    "LFE",
                                        "Surround Left", "Surround Right", "Rear Left", "Rear Right"};
    const char* label = nullptr;
    std::int32_t type = SpeakerArrangementType::surround51;
    switch (count) {
    case 1: label = kMono[index], type = SpeakerArrangementType::mono; break;
    case 2: label = kStereo[index], type = SpeakerArrangementType::stereo; break;
    case 3: label = kThree[index], type = SpeakerArrangementType::cine30; break;
    case 4: label = kFour[index], type = SpeakerArrangementType::music40; break;
    default: label = index < 8 ? kMany[index] : nullptr; break;
    }
    char numbered[kMaxLabelLength];
    if (!label) {
        std::snprintf(numbered, sizeof numbered, "Output %d", index + 1);
        label = numbered;
    }
    copyText(properties->label, label, kMaxLabelLength);
    properties->flags = PinFlags::isActive | PinFlags::useSpeaker;
    properties->arrangementType = type;
    return true;
}

bool DUVorudPlugin::setSpeakerArrangement(Vst::VstSpeakerArrangement* input, Vst::VstSpeakerArrangement* output) {
    if (!input || !output) return false;
    copyArrangement(inputArrangement_, *input);
    copyArrangement(outputArrangement_, *output);
    outputChannels_.store(outputArrangement_.numChannels, std::memory_order_relaxed);
    return true;
}

bool DUVorudPlugin::getSpeakerArrangement(Vst::VstSpeakerArrangement** input, Vst::VstSpeakerArrangement** output) {
    if (input) *input = &inputArrangement_;
    if (output) *output = &outputArrangement_;
    return true;
}

std::int32_t DUVorudPlugin::processEvents(Vst::VstEvents* events) {
    if (events && events->numEvents > 0) engine_.queueMidiInput(events);
    return 1;
}

bool DUVorudPlugin::getEffectName(char* name) {
    copyText(name, kName, kMaxEffectNameLength);
    return true;
}

bool DUVorudPlugin::getVendorString(char* text) {
    copyText(text, kVendor, kMaxVendorStringLength);
    return true;
}

bool DUVorudPlugin::getProductString(char* text) {
    copyText(text, kName, kMaxProductStringLength);
    return true;
}

std::int32_t DUVorudPlugin::getVendorVersion() {
    double version = 0.0;
    if (Global* g = engine_.services()) {
        IPlugin* bound = g->host();
        version = bound ? static_cast<DUVorudPlugin*>(bound)->version() : g->version;
    }
    return static_cast<std::int32_t>(version * 10000.0 + 0.0001);
}

std::int32_t DUVorudPlugin::canDo(const char* text) {
    static const char* const kCan[] = {"receiveVstTimeInfo", "receiveVstEvents", "receiveVstMidiEvent",
                                       "sendVstEvents",      "sendVstMidiEvent", "LiveWithoutToolbar"};
    for (const char* can : kCan)
        if (std::strcmp(text, can) == 0) return 1;
    return 0;
}

std::int32_t DUVorudPlugin::canHostDo(const char* text) {
    if (!text || std::strcmp(text, "openFileSelector") == 0 || std::strcmp(text, "closeFileSelector") == 0) return 0;
    return AudioEffectX::canHostDo(text);
}

}  // namespace TQ
