#include "engine/formula/MidiQueues.h"

namespace TQ {

MidiQueues::MidiQueues() {
    // Room for a busy block, so that appending on the audio thread rarely allocates.
    incoming.reserve(1024);
    output.reserve(1024);
}

MidiQueues& MidiQueues::instance() {
    static MidiQueues queues;
    return queues;
}

void MidiQueues::pushInput(const Event& event) {
    MutexLock lock(mutex, kWaitForever);
    if (lock.taken()) incoming.push_back(event);
}

void MidiQueues::trackNote(int status, int key, int value) {
    const auto byte = static_cast<std::uint8_t>(value);
    switch (status & 0xF0) {
        case 0x80: velocities[key & 0x7F] = 0; break;
        case 0x90: velocities[key & 0x7F] = byte; break;
        case 0xB0: controllers[key & 0x7F] = byte; break;
        default: break;
    }
}

bool MidiQueues::beginPass() {
    MutexLock lock(mutex, kPassWaitMs);
    if (!lock.taken()) return false;
    incoming.clear();
    output.clear();
    // The records that named these messages went out with the last pass; kept, the list would
    // grow with every system-exclusive message for as long as the program runs.
    systemExclusive.clear();
    return true;
}

}  // namespace TQ
