// The VST 2.4 instrument: the plug-in object a host creates through the library's entry point.
// It embeds one Engine, turns host calls into engine calls, moves the whole song in and out of
// the host as the plug-in chunk (a complete song archive, held in memory), and copies the
// engine's output bus to the host's outputs after each block.
//
// IPlugin is what the engine sees of its host; IHost is what the desktop program hands the
// plug-in through the vendor-specific call.
#pragma once

#include "engine/core/Engine.h"
#include "engine/core/PeakScaler.h"
#include "platform/vst/AudioEffectX.h"
#include "platform/vst/HostInterface.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <cstdint>
#include <string>

namespace TQ {

/// What the engine uses of its plug-in. The operations keep this order.
class IPlugin {
public:
    virtual ~IPlugin() = default;
    virtual Engine& engine() = 0;
    virtual void reserved() {}
    virtual bool hostVendorIs(const char* text) const = 0;
    virtual bool hostProductIs(const char* text) const = 0;
    virtual bool hostVendorVersionIs(std::int32_t version) const = 0;
    /// False in the desktop program; else whether the host says it sends time information.
    virtual bool hostSendsTimeInfo() = 0;
    /// The host's time information (fields valid as its flags say), or a record with only the
    /// sample rate set when the host is not asked or gives none. Never null. Audio thread.
    virtual const Vst::VstTimeInfo* getTimeInfo() = 0;
    virtual bool sendEventsToHost(Vst::VstEvents* events) = 0;
    virtual std::int32_t blockSize() const = 0;
    /// Stores the block size and sizes the output bus (clearing it).
    virtual void setBlockSize(std::int32_t frames) = 0;
    /// The desktop program's command operation; without it, the address of a zeroed record.
    virtual std::intptr_t forwardToHostObject(std::intptr_t a, std::intptr_t b, std::intptr_t c) = 0;
};

class DUVorudPlugin final : public Vst::AudioEffectX, public IPlugin {
public:
    static constexpr std::int32_t kUniqueId = Vst::fourCharCode("QVND");
    static constexpr std::size_t kArgumentSize = 1024;
    static constexpr std::size_t kHostTextSize = 1024;
    static constexpr const char* kName = "Quorvenda";
    static constexpr const char* kVendor = "Quorvenda";
    /// The vendor of the one host that counts its positions from a later bar.
    static constexpr const char* kOffsetHostVendor = "emagic";
    static constexpr double kOffsetHostRows = 160.0;
    /// The host sample rates the plug-in runs at; any other (or not a number) keeps the last one.
    static constexpr float kLowestRate = 8000.0f;
    static constexpr float kHighestRate = 768000.0f;

    /// The library's entry: refuses a host that answers version 0, a processor without SSE and a
    /// second instance in the process (the last two with a message on stderr and the log), else
    /// builds the plug-in. Null when refused.
    static Vst::AEffect* create(Vst::HostCallback host);
    /// Live plug-ins in the process.
    static int liveCount();
    /// The engine of the plug-in the entry point created last (null when it is gone).
    static Engine* current();
    /// The lock the plug-in's teardown takes around leaving the current engine: whoever holds it
    /// may use current() without the engine departing meanwhile (the bus interface's callbacks).
    static std::mutex& currentLock();

    /// Makes the editor of a new plug-in. The user-interface layers install theirs; without one
    /// the plug-in has no editor (the record's editor flag stays clear).
    using EditorFactory = std::unique_ptr<Vst::AEffEditor> (*)(IPlugin& plugin);
    static void setEditorFactory(EditorFactory factory);

    explicit DUVorudPlugin(Vst::HostCallback host);
    ~DUVorudPlugin() override;

    // IPlugin
    Engine& engine() override { return engine_; }
    bool hostVendorIs(const char* text) const override;
    bool hostProductIs(const char* text) const override;
    bool hostVendorVersionIs(std::int32_t version) const override { return hostVendorVersion_ == version; }
    bool hostSendsTimeInfo() override { return sendsTimeInfo_; }
    const Vst::VstTimeInfo* getTimeInfo() override;
    bool sendEventsToHost(Vst::VstEvents* events) override { return sendVstEventsToHost(events); }
    std::int32_t blockSize() const override { return getBlockSize(); }
    void setBlockSize(std::int32_t frames) override;
    std::intptr_t forwardToHostObject(std::intptr_t a, std::intptr_t b, std::intptr_t c) override;

    // AudioEffectX
    std::intptr_t dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                             float opt) override;
    /// The host opened the plug-in: the built-in library starts loading in the background (the
    /// editor's own start joins here once the editor is built).
    void open() override;
    void resume() override;
    /// A rate from kLowestRate to kHighestRate becomes the engine's; another keeps the last one,
    /// with a warning the first time in the plug-in's life.
    void setSampleRate(float rate) override;
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override;
    void process(float** inputs, float** outputs, std::int32_t frames) override;
    std::int32_t getChunk(void** data, bool isPreset) override;
    std::int32_t setChunk(void* data, std::int32_t size, bool isPreset) override;
    bool getOutputProperties(std::int32_t index, Vst::VstPinProperties* properties) override;
    bool setSpeakerArrangement(Vst::VstSpeakerArrangement* input, Vst::VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(Vst::VstSpeakerArrangement** input, Vst::VstSpeakerArrangement** output) override;
    std::int32_t processEvents(Vst::VstEvents* events) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    std::int32_t getVendorVersion() override;
    std::int32_t canDo(const char* text) override;
    std::intptr_t vendorSpecific(std::int32_t index, std::intptr_t value, void* ptr, float opt) override;

    /// A host's capability answer, except the file selectors, which this plug-in never asks for.
    std::int32_t canHostDo(const char* text);

    double version() const { return version_; }
    const char* argumentText() const { return argumentText_; }
    /// The editor has handled the start argument.
    void clearArgumentText() { argumentText_[0] = 0; }
    IHost* hostObject() const { return hostObject_; }
    /// The highest output peak seen so far (only ever raised).
    float runningPeak() const { return peakScaler_.loudest(); }

private:
    double version_ = 0.0;
    char argumentText_[kArgumentSize] = {};
    IHost* hostObject_ = nullptr;
    Engine engine_;
    Vst::VstSpeakerArrangement outputArrangement_{};
    // The output arrangement's channel count as blocks read it: the host may set another
    // arrangement from its other thread while a block plays.
    std::atomic<std::int32_t> outputChannels_{2};
    Vst::VstSpeakerArrangement inputArrangement_{};
    char hostVendor_[kHostTextSize] = {};
    char hostProduct_[kHostTextSize] = {};
    std::int32_t hostVendorVersion_ = 0;
    bool sendsTimeInfo_ = false;
    // A refused host rate is reported once: hosts may repeat it with every change they make.
    bool rateRefusalReported_ = false;
    Vst::VstTimeInfo timeRecord_{};
    Audio::PeakScaler peakScaler_;
    // The last chunk handed to the host; it stays valid until the next getChunk or the close.
    std::string chunk_;
    std::unique_ptr<Vst::AEffEditor> editorObject_;
};

}  // namespace TQ
