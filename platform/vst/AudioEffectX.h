// The plug-in side of the VST 2.4 interface as a base class: it owns the AEffect record a host
// sees, routes the host's dispatcher and process calls to virtual operations, and wraps the host
// callback in small helpers. A plug-in derives from it and overrides what it supports; every
// operation it leaves alone answers "not supported" the way hosts expect.
//
// Written from the binary interface in VstAbi.h; the operation names are the ones hosts and
// plug-in authors know from that interface.
//
// Threads: the dispatcher runs on the host's user-interface (or loader) thread, process and
// processReplacing on its audio thread. `close` deletes the object: nothing may touch it after.
#pragma once

#include "platform/vst/VstAbi.h"

#include <cstddef>
#include <cstdint>

namespace TQ::Vst {

/// The plug-in's editor as the host drives it through the editor opcodes, on its user-interface
/// thread. `parent` is the host's window (an X window id).
class AEffEditor {
public:
    virtual ~AEffEditor() = default;
    /// Points `rect` at the editor's rectangle; false when there is none.
    virtual bool getRect(ERect** rect) = 0;
    virtual bool open(void* parent) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    virtual void idle() = 0;
    /// For a host that calls `idle` when due rather than on a fixed beat: a descriptor that turns
    /// readable when the editor has input (-1: none), and the milliseconds until the next idle is
    /// due after the last one (0: at once; -1: only when the descriptor turns readable). A host
    /// that asks neither calls `idle` on its own beat, as before.
    virtual int idleDescriptor() { return -1; }
    virtual int idleDueMs() { return 20; }
    /// True when the key was taken.
    virtual bool onKeyDown(const VstKeyCode&) { return false; }
    virtual bool onKeyUp(const VstKeyCode&) { return false; }
};

/// What the private vendor-specific call -4 writes into the host's record: the editor's
/// `idleDescriptor` and `idleDueMs`. It answers 1 when it filled the record (the plug-in has an
/// editor, open or not), 0 otherwise.
struct EditorIdleSchedule {
    static constexpr std::int32_t kVendorIndex = -4;
    std::int32_t descriptor = -1;
    std::int32_t dueMs = 20;
};

class AudioEffectX {
public:
    /// Fills the record: magic, the trampolines, the program and parameter counts, `object` =
    /// this. No editor, no inputs or outputs until the derived class sets them.
    AudioEffectX(HostCallback host, std::int32_t programs, std::int32_t parameters);
    virtual ~AudioEffectX();
    AudioEffectX(const AudioEffectX&) = delete;
    AudioEffectX& operator=(const AudioEffectX&) = delete;

    /// The record handed to the host.
    AEffect* getAeffect() { return &effect_; }
    /// The object behind a record this class filled (null for null).
    static AudioEffectX* fromEffect(AEffect* effect);

    /// The host's interface version (host opcode 1) through `host` alone: the entry point asks
    /// before any object exists. 0 for no host or a host older than 2.0.
    static std::int32_t hostVersion(HostCallback host);

    // ---- Configuration, for the derived constructor.
    void setNumInputs(std::int32_t n) { effect_.numInputs = n; }
    void setNumOutputs(std::int32_t n) { effect_.numOutputs = n; }
    void setUniqueID(std::int32_t id) { effect_.uniqueId = id; }
    /// The plug-in's latency in frames: hosts start its output that much earlier.
    void setInitialDelay(std::int32_t frames) { effect_.initialDelay = frames; }
    void setFlag(std::int32_t flag, bool on);
    bool hasFlag(std::int32_t flag) const { return (effect_.flags & flag) != 0; }

    // ---- Host helpers. Each asks the host callback; 0 / false / null when there is none.
    std::intptr_t callHost(HostOpcode opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                           float opt = 0.0f);
    /// The host's time information for the fields in `mask` (TimeInfoFlags valid bits), or null.
    /// Only the fields whose valid flag the answer carries are meaningful.
    VstTimeInfo* getTimeInfo(std::int32_t mask);
    bool sendVstEventsToHost(VstEvents* events);
    /// Asks the host for MIDI events (`filter` 1).
    void wantEvents(std::int32_t filter = 1);
    /// The host's strings, cut to the interface's lengths and always terminated. False (empty
    /// text) when the host does not answer.
    bool getHostVendorString(char (&text)[kMaxVendorStringLength]);
    bool getHostProductString(char (&text)[kMaxProductStringLength]);
    std::int32_t getHostVendorVersion();
    /// The host's answer to a capability text (1 yes, -1 no, 0 unknown).
    std::int32_t canHostDo(const char* text);

    float getSampleRate() const { return sampleRate_; }
    std::int32_t getBlockSize() const { return blockSize_; }

    // ---- Operations the host reaches through the dispatcher. The defaults store what they are
    // given or answer "not supported".
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    /// Asks the host again for MIDI events when the plug-in is an instrument: hosts of the first
    /// 2.x versions forget the request across a suspend.
    virtual void resume();
    virtual void setSampleRate(float rate) { sampleRate_ = rate; }
    virtual void setBlockSize(std::int32_t frames) { blockSize_ = frames; }
    /// Accumulating process; 2.4 hosts call processReplacing.
    virtual void process(float** inputs, float** outputs, std::int32_t frames);
    virtual void processReplacing(float** inputs, float** outputs, std::int32_t frames) = 0;
    /// The state as one block: *data points at memory the plug-in keeps valid until its next
    /// call. Returns the size, 0 when there is nothing.
    virtual std::int32_t getChunk(void** data, bool isPreset);
    /// Takes a state block (the host's memory, valid during the call only). 0 = refused.
    virtual std::int32_t setChunk(void* data, std::int32_t size, bool isPreset);
    virtual std::int32_t processEvents(VstEvents* events);
    virtual bool getInputProperties(std::int32_t index, VstPinProperties* properties);
    virtual bool getOutputProperties(std::int32_t index, VstPinProperties* properties);
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output);
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output);
    /// Text answers go into the host's buffer of at least the given length (terminator
    /// included); the base copies and cuts them (see copyText).
    virtual bool getEffectName(char* name);
    virtual bool getVendorString(char* text);
    virtual bool getProductString(char* text);
    virtual std::int32_t getVendorVersion() { return 0; }
    virtual std::int32_t canDo(const char* text);
    virtual PlugCategory getPlugCategory();
    virtual std::intptr_t vendorSpecific(std::int32_t index, std::intptr_t value, void* ptr, float opt);
    /// The editor opcodes: routed to the editor set with setEditor; without one every one
    /// answers 0.
    virtual std::intptr_t editor(EffectOpcode opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt);
    /// The editor the editor opcodes reach (not owned; null: none). Sets the record's editor flag.
    void setEditor(AEffEditor* editor);
    AEffEditor* getEditor() const { return editor_; }

    /// Routes one host call to the operations above. A derived class that answers private
    /// opcodes overrides it and passes the rest on.
    virtual std::intptr_t dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                     float opt);

    /// Copies `text` into a host buffer of `limit` bytes, cut and terminated.
    static void copyText(char* destination, const char* text, std::size_t limit);

protected:
    AEffect effect_{};
    HostCallback host_ = nullptr;
    float sampleRate_ = 44100.0f;
    std::int32_t blockSize_ = 1024;
    AEffEditor* editor_ = nullptr;

private:
    static std::intptr_t dispatchEntry(AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                       void* ptr, float opt);
    static void processEntry(AEffect* effect, float** inputs, float** outputs, std::int32_t frames);
    static void processReplacingEntry(AEffect* effect, float** inputs, float** outputs, std::int32_t frames);
    static void setParameterEntry(AEffect* effect, std::int32_t index, float value);
    static float getParameterEntry(AEffect* effect, std::int32_t index);
};

}  // namespace TQ::Vst
