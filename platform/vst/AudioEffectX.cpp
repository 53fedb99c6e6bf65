/*
 * Bridges a host's C-style calls to virtual C++ methods and carries the plug-in's own requests
 * back through the host callback. The constructor fills the `effect_` record with static entry
 * functions and stores `this` in it. Each opcode call then finds the object again through that
 * pointer and goes to the virtual `dispatcher`, which unpacks index, value, ptr and opt into typed
 * arguments. Audio calls skip the dispatcher and go straight to the process methods. Editor
 * opcodes take one more step, through `editor`, to whatever `setEditor` registered. The close
 * opcode destroys the object, so it has to be the host's last call.
 */
#include "platform/vst/AudioEffectX.h"

#include <cstring>

namespace TQ::Vst {

// Fields not assigned here stay zero from the member initialiser, `flags` included, so a derived
// class must set bits such as `canReplacing` and `isSynth` itself.
AudioEffectX::AudioEffectX(HostCallback host, std::int32_t programs, std::int32_t parameters) : host_(host) {
    effect_.magic = kEffectMagic;
    // The record holds plain function pointers, which carry no `this`; the static entries recover
    // it from `object`.
    effect_.dispatcher = &AudioEffectX::dispatchEntry;
    effect_.process = &AudioEffectX::processEntry;
    effect_.setParameter = &AudioEffectX::setParameterEntry;
    effect_.getParameter = &AudioEffectX::getParameterEntry;
    effect_.processReplacing = &AudioEffectX::processReplacingEntry;
    // Null because there is no double-precision path behind it; a derived class that sets
    // `canDoubleReplacing` must fill this pointer too.
    effect_.processDoubleReplacing = nullptr;
    effect_.numPrograms = programs;
    effect_.numParams = parameters;
    effect_.ioRatio = 1.0f;
    // Stored as an `AudioEffectX*`, the exact type `fromEffect` casts back to. Storing a derived
    // pointer instead could shift the address under multiple inheritance.
    effect_.object = this;
    effect_.version = 1;
}

AudioEffectX::~AudioEffectX() {
    // A host that keeps the record past close must not find our object behind it.
    effect_.object = nullptr;
    effect_.magic = 0;
}

// The cast is unchecked, so the record must be one filled by this class. A null `object` gives
// null as well, which the entry functions treat as nothing to call.
AudioEffectX* AudioEffectX::fromEffect(AEffect* effect) {
    return effect ? static_cast<AudioEffectX*>(effect->object) : nullptr;
}

std::int32_t AudioEffectX::hostVersion(HostCallback host) {
    if (!host) return 0;
    return static_cast<std::int32_t>(host(nullptr, static_cast<std::int32_t>(HostOpcode::version), 0, 0, nullptr, 0.0f));
}

void AudioEffectX::setFlag(std::int32_t flag, bool on) {
    if (on) effect_.flags |= flag;
    else effect_.flags &= ~flag;
}

std::intptr_t AudioEffectX::callHost(HostOpcode opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                     float opt) {
    if (!host_) return 0;
    return host_(&effect_, static_cast<std::int32_t>(opcode), index, value, ptr, opt);
}

// The host returns the pointer as an integer, so an answer of 0, or no host at all, becomes null.
VstTimeInfo* AudioEffectX::getTimeInfo(std::int32_t mask) {
    return reinterpret_cast<VstTimeInfo*>(callHost(HostOpcode::getTime, 0, mask));
}

// Only an answer of exactly 1 counts as sent; a null block is refused without calling the host.
bool AudioEffectX::sendVstEventsToHost(VstEvents* events) {
    return events && callHost(HostOpcode::processEvents, 0, 0, events) == 1;
}

void AudioEffectX::wantEvents(std::int32_t filter) { callHost(HostOpcode::wantMidi, 0, filter); }

namespace {

// The host writes into a buffer larger than the interface allows, so that a host that writes a
// few bytes too many harms nothing; the text is then cut to the interface's length.
template <std::size_t N>
bool askHostText(AudioEffectX& effect, HostOpcode opcode, char (&text)[N]) {
    // Zeroed first, so a host that answers nonzero but writes nothing yields empty text.
    char scratch[512] = {};
    const bool answered = effect.callHost(opcode, 0, 0, scratch) != 0;
    scratch[sizeof scratch - 1] = 0;
    // An unanswered request discards whatever the host wrote. With N = 64 at most 63 characters
    // survive, plus the terminator.
    AudioEffectX::copyText(text, answered ? scratch : "", N);
    return answered;
}

}  // namespace

bool AudioEffectX::getHostVendorString(char (&text)[kMaxVendorStringLength]) {
    return askHostText(*this, HostOpcode::getVendorString, text);
}

bool AudioEffectX::getHostProductString(char (&text)[kMaxProductStringLength]) {
    return askHostText(*this, HostOpcode::getProductString, text);
}

std::int32_t AudioEffectX::getHostVendorVersion() {
    return static_cast<std::int32_t>(callHost(HostOpcode::getVendorVersion));
}

// The cast drops `const` only because the callback's `ptr` is a plain `void*`; the text is meant
// to be read, not written.
std::int32_t AudioEffectX::canHostDo(const char* text) {
    return static_cast<std::int32_t>(callHost(HostOpcode::canDo, 0, 0, const_cast<char*>(text)));
}

// An override in an instrument should call this version too, or the request for events is not
// repeated.
void AudioEffectX::resume() {
    if (hasFlag(EffectFlags::isSynth)) wantEvents(1);
}

// Adding nothing to the outputs is a valid result for an accumulating call, so the buffers stay as
// they are.
void AudioEffectX::process(float**, float**, std::int32_t) {}

std::int32_t AudioEffectX::getChunk(void**, bool) { return 0; }
std::int32_t AudioEffectX::setChunk(void*, std::int32_t, bool) { return 0; }
std::int32_t AudioEffectX::processEvents(VstEvents*) { return 0; }
bool AudioEffectX::getInputProperties(std::int32_t, VstPinProperties*) { return false; }
bool AudioEffectX::getOutputProperties(std::int32_t, VstPinProperties*) { return false; }
bool AudioEffectX::setSpeakerArrangement(VstSpeakerArrangement*, VstSpeakerArrangement*) { return false; }
// Both pointers are cleared before refusing, so a host that ignores the result finds null and not
// a stale address.
bool AudioEffectX::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) {
    if (input) *input = nullptr;
    if (output) *output = nullptr;
    return false;
}
bool AudioEffectX::getEffectName(char*) { return false; }
bool AudioEffectX::getVendorString(char*) { return false; }
bool AudioEffectX::getProductString(char*) { return false; }
std::int32_t AudioEffectX::canDo(const char*) { return 0; }

PlugCategory AudioEffectX::getPlugCategory() {
    return hasFlag(EffectFlags::isSynth) ? PlugCategory::synth : PlugCategory::unknown;
}

std::intptr_t AudioEffectX::vendorSpecific(std::int32_t, std::intptr_t, void*, float) { return 0; }

// Pointer and flag change together, so the host's view matches what `editor` can reach. The editor
// must stay alive while it is set; passing null detaches it and clears the flag.
void AudioEffectX::setEditor(AEffEditor* editor) {
    editor_ = editor;
    setFlag(EffectFlags::hasEditor, editor != nullptr);
}

// Open, rectangle and key calls answer 1 or 0 from the editor's result; close and idle run and
// then fall through to the final 0.
std::intptr_t AudioEffectX::editor(EffectOpcode opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt) {
    if (!editor_) return 0;
    if (opcode == EffectOpcode::editGetRect) return ptr && editor_->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    if (opcode == EffectOpcode::editOpen) return editor_->open(ptr) ? 1 : 0;
    if (opcode == EffectOpcode::editClose) editor_->close();
    if (opcode == EffectOpcode::editIdle) editor_->idle();
    if (opcode == EffectOpcode::editKeyDown || opcode == EffectOpcode::editKeyUp) {
        // Key data arrives spread over three arguments of different types: a modifier sent as 2.0f
        // becomes 2. The explicit casts are required, since braces reject narrowing.
        const VstKeyCode key{index, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(opt)};
        const bool taken = opcode == EffectOpcode::editKeyDown ? editor_->onKeyDown(key) : editor_->onKeyUp(key);
        return taken ? 1 : 0;
    }
    return 0;
}

// At most `limit - 1` bytes are copied: with a limit of 8, "Instrument" becomes "Instrum" and the
// zero lands at index 7. Null text gives an empty string, and a limit of 0 writes nothing.
void AudioEffectX::copyText(char* destination, const char* text, std::size_t limit) {
    if (!destination || limit == 0) return;
    const std::size_t n = text ? strnlen(text, limit - 1) : 0;
    if (n) std::memcpy(destination, text, n);
    destination[n] = 0;
}

std::intptr_t AudioEffectX::dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                       float opt) {
    // The enum has a fixed 32-bit underlying type, so casting an unlisted number is well defined
    // and it simply reaches `default`.
    switch (static_cast<EffectOpcode>(opcode)) {
    case EffectOpcode::open: open(); return 0;
    case EffectOpcode::close:
        // Runs before the delete, while the derived object is still whole and its override can be
        // reached. An override of `dispatcher` that passes this opcode on must not use members
        // afterwards.
        close();
        // The host's close ends the object; it returns through the static entry, which no
        // longer touches it.
        delete this;
        return 1;
    case EffectOpcode::setSampleRate: setSampleRate(opt); return 0;
    case EffectOpcode::setBlockSize: setBlockSize(static_cast<std::int32_t>(value)); return 0;
    case EffectOpcode::mainsChanged:
        if (value) resume();
        else suspend();
        return 0;
    case EffectOpcode::editGetRect:
        // Cleared first, so the host sees null when there is no editor or it has no rectangle.
        if (ptr) *static_cast<ERect**>(ptr) = nullptr;
        return editor(static_cast<EffectOpcode>(opcode), index, value, ptr, opt);
    case EffectOpcode::editOpen:
    case EffectOpcode::editClose:
    case EffectOpcode::editIdle:
    case EffectOpcode::editKeyDown:
    case EffectOpcode::editKeyUp: return editor(static_cast<EffectOpcode>(opcode), index, value, ptr, opt);
    case EffectOpcode::getChunk:
        if (!ptr) return 0;
        return getChunk(static_cast<void**>(ptr), index != 0);
    case EffectOpcode::setChunk:
        // The size arrives 64 bits wide but is handed on as 32; without the upper bound,
        // 4294967297 would turn into 1.
        if (!ptr || value <= 0 || value > INT32_MAX) return 0;
        return setChunk(ptr, static_cast<std::int32_t>(value), index != 0);
    case EffectOpcode::processEvents: return processEvents(static_cast<VstEvents*>(ptr));
    case EffectOpcode::getInputProperties:
        // `ptr` is tested first, so an override never receives a null record; the text queries
        // below follow the same pattern.
        return ptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case EffectOpcode::getOutputProperties:
        return ptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case EffectOpcode::getPlugCategory: return static_cast<std::intptr_t>(getPlugCategory());
    case EffectOpcode::setSpeakerArrangement:
        // The input arrangement travels as an integer in `value`, hence the `reinterpret_cast`.
        // Neither pointer is checked here, so an override has to handle null.
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                     static_cast<VstSpeakerArrangement*>(ptr))
                   ? 1
                   : 0;
    case EffectOpcode::getSpeakerArrangement:
        return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                     static_cast<VstSpeakerArrangement**>(ptr))
                   ? 1
                   : 0;
    case EffectOpcode::getEffectName: return ptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case EffectOpcode::getVendorString: return ptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case EffectOpcode::getProductString: return ptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case EffectOpcode::getVendorVersion: return getVendorVersion();
    case EffectOpcode::vendorSpecific: return vendorSpecific(index, value, ptr, opt);
    case EffectOpcode::canDo: return ptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case EffectOpcode::getVstVersion: return kVstVersion;
    // Nothing to do for these; any other number a host sends answers 0 as well.
    case EffectOpcode::startProcess:
    case EffectOpcode::stopProcess:
    default: return 0;
    }
}

// The call is virtual, so a derived `dispatcher` sees every opcode first, private ones included.
std::intptr_t AudioEffectX::dispatchEntry(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                          std::intptr_t value, void* ptr, float opt) {
    AudioEffectX* self = fromEffect(effect);
    return self ? self->dispatcher(opcode, index, value, ptr, opt) : 0;
}

// Null outputs or a frame count of zero or less never reach the plug-in. `inputs` is passed on
// unchecked, so an implementation that reads it must allow for null.
void AudioEffectX::processEntry(AEffect* effect, float** inputs, float** outputs, std::int32_t frames) {
    if (AudioEffectX* self = fromEffect(effect); self && outputs && frames > 0) self->process(inputs, outputs, frames);
}

void AudioEffectX::processReplacingEntry(AEffect* effect, float** inputs, float** outputs, std::int32_t frames) {
    if (AudioEffectX* self = fromEffect(effect); self && outputs && frames > 0)
        self->processReplacing(inputs, outputs, frames);
}

// The plug-ins built on this class have no parameters; hosts may still call these.
void AudioEffectX::setParameterEntry(AEffect*, std::int32_t, float) {}
float AudioEffectX::getParameterEntry(AEffect*, std::int32_t) { return 0.0f; }

}  // namespace TQ::Vst
