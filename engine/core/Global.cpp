#include "engine/core/Global.h"

#include "engine/sound/VoiceServices.h"

#include <mutex>
#include <new>

#include "engine/support/MessageSink.h"
#include "engine/sound/SendBus.h"

namespace TQ {

namespace {

std::atomic<Global*> current{nullptr};
// Serialises acquire and release: hosts may build plug-in instances on different threads.
std::mutex lifecycle;

void pointSendBusesAt(Global* g) {
    for (int bus = kDistortionBus; bus <= kReverbBus; ++bus)
        setSendBus(bus, g ? static_cast<std::int32_t>(Buffer::kFrames) : 0, g ? 2 : 0,
                   g ? &g->sendBuffers[2 * bus] : nullptr);
    setSharedReverbUnits(g ? &g->reverbUnits[0] : nullptr);
}

}  // namespace

Global::Global()
    : framePool(kFramePoolCapacity),
      notePool(kNotePoolCapacity),
      noteGroupPool(kNoteGroupPoolCapacity),
      distortion(&sendBus(kDistortionBus)),
      delay(&sendBus(kDelayBus)),
      reverb(&sendBus(kReverbBus)),
      plotSeries(kPlotSeries) {
    statistics.clear();
    for (int i = 0; i < kChannelRecords - 1; ++i) channels[i].index = i;
    // Every evaluation is timed on the tree's parser node.
    formulaContext.profiler = &profiler.parser;
    formulaContext.profilerStatistics = &profiler.parser.data.statistics;
    Constants::setShared(this);
    setMessageListener(this);
    VoiceServices services;
    services.frames = &framePool;
    services.notes = &notePool;
    services.groups = &noteGroupPool;
    services.pitchRate = pitch.rate;
    services.linearSlide = linearSlide;
    services.fineSlide = fineSlide;
    services.panSinMono = panSinMono;
    services.panCosMono = panCosMono;
    services.panSinStereo = panSinStereo;
    services.panCosStereo = panCosStereo;
    static_assert(sizeof(RotationPoint) == 2);
    services.rotation = &rotation[0][0][0].x;
    services.activeNotes = statistics.activeNotes;
    services.noteTexts = statistics.noteTexts;
    setVoiceServices(services);
}

Global::~Global() {
    // Before anything is torn down: no message may reach the log and no note-name lookup may read
    // the tables once destruction starts. setMessageListener waits for deliveries under way.
    if (messageListener() == this) setMessageListener(nullptr);
    if (Constants::shared() == this) Constants::setShared(nullptr);
    // The pools go with this object: the voices must not reach them any more.
    if (voiceServices().groups == &noteGroupPool) setVoiceServices(VoiceServices());
}

Global* Global::acquire(const EngineBinding* engine, bool take) {
    std::lock_guard<std::mutex> one(lifecycle);
    Global* g = current.load(std::memory_order_acquire);
    if (take) {
        if (g && g->references_ != 0) {
            ++g->references_;
        } else {
            // Callers only expect that no object exists when it cannot be built.
            try {
                g = new Global();
            } catch (const std::bad_alloc&) {
                g = nullptr;
            }
            current.store(g, std::memory_order_release);
            CodeServices::install(g ? &g->codeServices : nullptr);
        }
    }
    if (g) {
        pointSendBusesAt(g);
        if (engine && !g->module()) g->module_.store(engine->boundModule(), std::memory_order_release);
        // Code an engine runs before its first block writes to that engine as well.
        if (engine && !g->codeServices.lines.load(std::memory_order_acquire))
            g->codeServices.lines.store(engine->boundLines(), std::memory_order_release);
    }
    return g;
}

void Global::release(const EngineBinding* engine) {
    std::lock_guard<std::mutex> one(lifecycle);
    Global* g = current.load(std::memory_order_acquire);
    if (!g) return;
    if (g->references_ > 1) {
        --g->references_;
        if (engine) {
            IPlugin* host = engine->boundHost();
            Module* module = engine->boundModule();
            MidiDevices* devices = engine->boundMidiDevices();
            g->host_.compare_exchange_strong(host, nullptr, std::memory_order_acq_rel);
            g->module_.compare_exchange_strong(module, nullptr, std::memory_order_acq_rel);
            g->midiDevices_.compare_exchange_strong(devices, nullptr, std::memory_order_acq_rel);
            LineOutput* lines = engine->boundLines();
            g->codeServices.lines.compare_exchange_strong(lines, nullptr, std::memory_order_acq_rel);
        }
        return;
    }
    current.store(nullptr, std::memory_order_release);
    CodeServices::install(nullptr);
    pointSendBusesAt(nullptr);
    delete g;
}

Global* Global::instance() { return current.load(std::memory_order_acquire); }

void Global::bindEngine(const EngineBinding* engine) {
    host_.store(engine ? engine->boundHost() : nullptr, std::memory_order_release);
    module_.store(engine ? engine->boundModule() : nullptr, std::memory_order_release);
    midiDevices_.store(engine ? engine->boundMidiDevices() : nullptr, std::memory_order_release);
    codeServices.lines.store(engine ? engine->boundLines() : nullptr, std::memory_order_release);
}

void Global::message(std::string_view text, int type, float value) { log.message(text, type, value); }

}  // namespace TQ
