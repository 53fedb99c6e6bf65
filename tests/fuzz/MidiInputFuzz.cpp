// Feeds arbitrary MIDI events from a host to the engine: event kinds, status and data bytes and
// frame offsets as the host gives them, in blocks of up to 300 events (more than the input list
// takes), with the input mode that copies events into the editor's list on or off. The song's
// note and controller handlers run for them. Whatever arrives, the input list never grows past
// its room and takes exactly the MIDI events before the first system-exclusive one other than
// clock ticks, it is empty after every block, each handler runs at most once per event, and the
// editor's list keeps within its room.
#include "engine/core/Engine.h"
#include "engine/core/MidiDevices.h"
#include "engine/formula/MidiQueues.h"
#include "engine/model/Module.h"
#include "platform/vst/VstAbi.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Counts the lines the handlers send (the engine hands them to its receiver).
struct LineCount : TQ::Pipe::Receiver {
    const char* receive(std::string_view) override {
        ++lines;
        return nullptr;
    }
    std::uint32_t lines = 0;
};

LineCount& written() {
    static LineCount count;
    return count;
}

TQ::Engine& engine() {
    static const std::unique_ptr<TQ::Engine> e = [] {
        auto made = std::make_unique<TQ::Engine>();
        made->setSampleRate(44100.0f);
        made->live().setReceiver(&written());
        made->module->code.insert(10, "send(\"on\", p, v)");
        made->module->code.insert(11, "send(\"off\", p, v)");
        made->module->code.insert(12, "send(\"cc\", cc, v)");
        return made;
    }();
    return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kEventBytes = 6;
    constexpr std::size_t kMaxEvents = 300;
    TQ::Engine& e = engine();
    TQ::MidiQueues& midi = TQ::MidiQueues::instance();
    const std::size_t room = midi.incoming.capacity();

    const std::size_t count = std::min(size / kEventBytes, kMaxEvents);
    std::vector<TQ::Vst::VstMidiEvent> events(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* b = data + i * kEventBytes;
        TQ::Vst::VstMidiEvent& m = events[i];
        m = TQ::Vst::VstMidiEvent{};
        m.type = (b[0] & 1) ? static_cast<std::int32_t>(TQ::Vst::EventType::midi) : static_cast<std::int32_t>(b[0]);
        m.byteSize = sizeof m;
        m.deltaFrames = static_cast<std::int8_t>(b[1]);
        std::memcpy(m.midiData, b + 2, 4);
    }
    // The block's pointer list, laid out as the interface's record with its array grown.
    std::vector<std::uintptr_t> block(2 + count);
    block[0] = static_cast<std::uintptr_t>(count);
    for (std::size_t i = 0; i < count; ++i) block[2 + i] = reinterpret_cast<std::uintptr_t>(&events[i]);
    const auto* list = reinterpret_cast<const TQ::Vst::VstEvents*>(block.data());

    e.setMidiInputMode(static_cast<std::int32_t>(size & 1));
    std::size_t expected = 0;
    std::size_t ticks = 0;
    for (const TQ::Vst::VstMidiEvent& m : events) {
        if (m.type != static_cast<std::int32_t>(TQ::Vst::EventType::midi)) continue;
        const auto status = static_cast<std::uint8_t>(m.midiData[0]);
        if (status == 0xF0) break;
        ++(status == 0xF6 ? ticks : expected);
    }
    e.queueMidiInput(list);
    if (midi.incoming.size() > room || midi.incoming.capacity() != room) std::abort();
    if (midi.incoming.size() != std::min(expected, room)) std::abort();
    std::vector<TQ::Vst::VstMidiEvent> listed(TQ::IncomingMidiList::kCapacity + 1);
    const int taken = e.midiDevices()->incoming.take(listed.data(), static_cast<int>(listed.size()));
    if (taken > TQ::IncomingMidiList::kCapacity || static_cast<std::size_t>(taken) < std::min<std::size_t>(ticks, 1000))
        std::abort();
    const std::size_t queued = midi.incoming.size();
    if (e.processBlock(64) != TQ::Engine::kBlockDone) std::abort();
    if (!midi.incoming.empty()) std::abort();
    const std::uint32_t lines = written().lines;
    written().lines = 0;
    if (lines > queued) std::abort();
    return 0;
}
