// What cell code reaches of the process's shared services: the live channel records it reads and
// writes when no playback slot is current, the playback statistics it counts into, the pitch
// table its tuning built-ins change and the formula context it runs in. The shared services object implements it and registers itself for
// as long as it exists; without it, code runs in a context of its own and counts nothing.
#pragma once

#include "engine/cells/Channel.h"

#include <atomic>
#include <string_view>

namespace TQ {

struct PitchTable;
class FormulaContext;
struct PlaybackStatistics;

/// Where the lines code sends (and the engine's note lines) go: the engine that is running code.
class LineOutput {
public:
    /// Takes one line; never waits and never allocates (a full queue drops it).
    virtual void writeLine(std::string_view text) = 0;

protected:
    ~LineOutput() = default;
};

/// Plain pointers, so that no call goes through an object whose construction or teardown is
/// under way.
struct CodeServices {
    /// The registered services, or null. Any thread.
    static CodeServices* instance();
    /// Registers the services (null withdraws them). The services object's lifecycle only.
    static void install(CodeServices* services);

    Channel* channels = nullptr;  // the live mixer records, 0-63 at least
    PlaybackStatistics* statistics = nullptr;
    FormulaContext* context = nullptr;
    PitchTable* pitch = nullptr;
    /// The bound engine's line output; without one, lines go to the process's message ring.
    std::atomic<LineOutput*> lines{nullptr};

    Channel& codeChannel(int channel) { return channels[channel]; }
    PlaybackStatistics& codeStatistics() { return *statistics; }
    FormulaContext& codeContext() { return *context; }
    PitchTable& codePitch() { return *pitch; }
};

}  // namespace TQ
