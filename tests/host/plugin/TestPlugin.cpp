// A stand-in for the library in the desktop program's tests: a VST 2.4 instrument named
// "Quorvenda" with two silent outputs that writes every dispatcher call of its host to a log, one
// line each ("opcode index value" plus the text of a vendor-specific -3). It answers the version
// query (49) with $QV_TEST_PLUGIN_VERSION (19913 when unset) and the private poll (-2) with the
// address of a request word that a -3 text "request:N" sets to N. Its chunk is kept as the host
// sets it. The log is $QV_TEST_PLUGIN_LOG, else "plugin.log" beside the library. With
// $QV_TEST_PLUGIN_EDITOR set it has an editor (no window of its own) whose idle schedule (the
// private vendor-specific -4) asks for the next idle in that many milliseconds (-1: none).
#include "platform/vst/AudioEffectX.h"
#include "platform/vst/VstAbi.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace TQ::Vst;
using Op = EffectOpcode;
// The opcodes answered, as the numbers the dispatcher receives.
constexpr std::int32_t op(Op o) { return static_cast<std::int32_t>(o); }

struct TestPlugin {
    AEffect effect{};
    HostCallback host = nullptr;
    std::int32_t requestWord = 0;
    std::vector<char> chunk;
    std::FILE* log = nullptr;
    ERect editorRect{0, 0, 480, 640};
};

// The editor's idle schedule, when the plug-in has an editor: -1 none, else milliseconds.
const char* editorSchedule() {
    const char* due = std::getenv("QV_TEST_PLUGIN_EDITOR");
    return due && *due ? due : nullptr;
}

std::string logPath() {
    if (const char* path = std::getenv("QV_TEST_PLUGIN_LOG"); path && *path) return path;
    Dl_info info{};
    std::string own = dladdr(reinterpret_cast<void*>(&logPath), &info) && info.dli_fname ? info.dli_fname : "";
    const std::size_t slash = own.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : own.substr(0, slash)) + "/plugin.log";
}

void copyText(void* ptr, const char* text, std::size_t size) {
    if (!ptr) return;
    std::snprintf(static_cast<char*>(ptr), size, "%s", text);
}

std::intptr_t dispatch(AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                       float) {
    auto* self = static_cast<TestPlugin*>(effect->object);
    const bool argument = opcode == op(Op::vendorSpecific) && index == -3 && ptr;
    if (self->log) {
        if (argument)
            std::fprintf(self->log, "%d %d %lld %s\n", opcode, index, static_cast<long long>(value),
                         static_cast<const char*>(ptr));
        else std::fprintf(self->log, "%d %d %lld\n", opcode, index, static_cast<long long>(value));
        std::fflush(self->log);
    }
    // QV_TEST_PLUGIN_HOLD=N: the argument text holds the host's thread N seconds, as a plug-in
    // running a loop of its own would (signals meanwhile do not end the hold).
    if (argument)
        if (const char* hold = std::getenv("QV_TEST_PLUGIN_HOLD"); hold && *hold)
            std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
    if (opcode == -2) return reinterpret_cast<std::intptr_t>(&self->requestWord);
    switch (opcode) {
        case op(Op::close):
            if (self->log) std::fclose(self->log);
            delete self;
            return 1;
        case op(Op::editGetRect):
            if (!ptr || !editorSchedule()) return 0;
            *static_cast<ERect**>(ptr) = &self->editorRect;
            return 1;
        case op(Op::editOpen):
            return editorSchedule() ? 1 : 0;
        case op(Op::vendorSpecific):
            if (index == EditorIdleSchedule::kVendorIndex && ptr && editorSchedule()) {
                auto* schedule = static_cast<EditorIdleSchedule*>(ptr);
                schedule->descriptor = -1;
                schedule->dueMs = std::atoi(editorSchedule());
                return 1;
            }
            if (argument) {
                const char* text = static_cast<const char*>(ptr);
                if (std::strncmp(text, "request:", 8) == 0) self->requestWord = std::atoi(text + 8);
            }
            return 0;
        case op(Op::getVendorVersion): {
            const char* version = std::getenv("QV_TEST_PLUGIN_VERSION");
            return version && *version ? std::atoi(version) : 19913;
        }
        case op(Op::getChunk):
            if (!ptr) return 0;
            *static_cast<void**>(ptr) = self->chunk.data();
            return static_cast<std::intptr_t>(self->chunk.size());
        case op(Op::setChunk):
            if (ptr && value >= 0) {
                const char* bytes = static_cast<const char*>(ptr);
                self->chunk.assign(bytes, bytes + value);
            }
            return 1;
        case op(Op::getEffectName):
        case op(Op::getProductString):
        case op(Op::getVendorString):
            copyText(ptr, "Quorvenda", kMaxEffectNameLength);
            return 1;
        case op(Op::canDo): {
            // MIDI in and out, as the library takes notes and passes its MIDI on.
            const char* text = static_cast<const char*>(ptr);
            for (const char* yes : {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent"})
                if (text && std::strcmp(text, yes) == 0) return 1;
            return 0;
        }
        case op(Op::getPlugCategory):
            return static_cast<std::intptr_t>(PlugCategory::synth);
        case op(Op::getOutputProperties):
            if (ptr && index >= 0 && index < 2) {
                auto* pin = static_cast<VstPinProperties*>(ptr);
                copyText(pin->label, index == 0 ? "Left" : "Right", kMaxLabelLength);
                pin->flags = PinFlags::isActive | PinFlags::isStereo;
                pin->arrangementType = SpeakerArrangementType::stereo;
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

void processReplacing(AEffect*, float**, float** outputs, std::int32_t frames) {
    for (int c = 0; c < 2; ++c)
        if (outputs && outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
}

void setParameter(AEffect*, std::int32_t, float) {}
float getParameter(AEffect*, std::int32_t) { return 0.0f; }

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback host) {
    if (!host || host(nullptr, static_cast<std::int32_t>(HostOpcode::version), 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    auto* self = new TestPlugin;
    self->host = host;
    const char* initial = "test chunk: the song of the last run";
    self->chunk.assign(initial, initial + std::strlen(initial));
    self->log = std::fopen(logPath().c_str(), "a");
    AEffect& e = self->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatch;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.processReplacing = processReplacing;
    e.numPrograms = 1;
    e.numOutputs = 2;
    e.flags = EffectFlags::canReplacing | EffectFlags::programChunks | EffectFlags::isSynth |
              (editorSchedule() ? EffectFlags::hasEditor : 0);
    e.object = self;
    e.uniqueId = fourCharCode("QVND");
    e.version = 1;
    return &e;
}
