// The system's MIDI ports as the engine's device table sees them: list them, open and close them,
// send a message to an opened output at a due time, and receive what the opened inputs play on a
// thread of the backend's own. The real backend runs over the ALSA sequencer (one client per
// device table, with one output and one input port); tests give the table a fake one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TQ::Midi {

using Clock = std::chrono::steady_clock;

/// A port of another client: its name (what an instrument's port setting matches) and address.
struct Port {
    std::string name;
    std::int32_t client = 0;
    std::int32_t port = 0;
};

/// The bytes of one incoming message (a status byte first, a system-exclusive message whole).
using InputHandler = std::function<void(const std::uint8_t* bytes, std::size_t length)>;

class Backend {
public:
    virtual ~Backend() = default;

    /// Ports other clients accept messages on, and ports they play from; the backend's own
    /// ports are never listed. User-interface thread.
    virtual std::vector<Port> outputs() = 0;
    virtual std::vector<Port> inputs() = 0;
    /// A handle (0 or more) to send to `port` with; -1 when it cannot be opened.
    virtual int openOutput(const Port& port) = 0;
    virtual bool closeOutput(int handle) = 0;
    /// Starts or stops taking what `port` plays.
    virtual bool openInput(const Port& port) = 0;
    virtual bool closeInput(const Port& port) = 0;
    /// Schedules one complete message for an opened output at `due`; a due time already past
    /// plays at once. False when the handle is not open or the message is not MIDI. The owner's
    /// output thread, never the audio thread.
    virtual bool send(int handle, const std::uint8_t* bytes, std::size_t length, Clock::time_point due) = 0;
    /// Hands every incoming message to `handler` on the backend's input thread until
    /// stopInput, which returns once the thread has ended.
    virtual void startInput(InputHandler handler) = 0;
    virtual void stopInput() = 0;
};

/// The ALSA sequencer client `clientName`, or null when there is no sequencer (`reason` then
/// says why, for the one warning the caller logs).
std::unique_ptr<Backend> openSequencer(const char* clientName, std::string& reason);

}  // namespace TQ::Midi
