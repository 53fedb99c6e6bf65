// The process-wide send buses: the distortion, delay and reverb buses that channels send into.
// Their buffers belong to the shared services object, which points the buses at them while it
// exists; without it the buses are inactive.
#pragma once

#include <cstdint>

namespace TQ {

class Buffer;
struct ReverbUnit;

/// One process-wide stereo bus. A bus whose capacity is 0 is inactive and every operation on it
/// does nothing.
struct SendBus {
    std::int32_t capacity = 0;  // frames each bus buffer takes
    std::int32_t channels = 0;
    Buffer* buffers = nullptr;  // `channels` consecutive buffers, not owned
    /// Something was written into the buffers since the bus was last cleared (a send, or the
    /// bus processed in place): a bus left alone still holds the zeros of its clear. Audio thread.
    bool written = true;
};

enum SendBusIndex : int { kDistortionBus = 0, kDelayBus = 1, kReverbBus = 2, kSendBusCount = 3 };

/// The process-wide bus record `index`, one of kDistortionBus .. kReverbBus. The records live for the
/// whole process, so send objects may keep pointers to them.
SendBus& sendBus(int index);

/// Points bus `index` at `channels` buffers of `capacity` frames; null buffers make it inactive.
/// Writes only what changes: the buses change only when the shared services object is built or
/// deleted, when no audio thread runs, and every later engine points them at the buffers they
/// already use while other engines' audio threads may be reading them. User-interface thread.
void setSendBus(int index, std::int32_t capacity, std::int32_t channels, Buffer* buffers);

/// The reverb units that run the reverb bus (the shared services object's first unit), or null.
ReverbUnit* sharedReverbUnits();
void setSharedReverbUnits(ReverbUnit* units);

}  // namespace TQ
