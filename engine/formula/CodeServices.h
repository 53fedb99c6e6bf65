// What cell code reaches of the process's shared services: the live channel records it reads and
// writes when no playback slot is current, the playback statistics it counts into, the pitch
// table its tuning built-ins change and the formula context it runs in. The shared services object implements it and registers itself for
// as long as it exists; without it, code runs in a context of its own and counts nothing.
#pragma once

namespace TQ {

class Channel;
struct PitchTable;
class FormulaContext;
struct PlaybackStatistics;

class CodeServices {
public:
    /// The registered services, or null. Any thread.
    static CodeServices* instance();
    /// Registers the services (null withdraws them). The services object's lifecycle only.
    static void install(CodeServices* services);

    /// The live mixer record of a channel (0-63).
    virtual Channel& codeChannel(int channel) = 0;
    virtual PlaybackStatistics& codeStatistics() = 0;
    virtual FormulaContext& codeContext() = 0;
    virtual PitchTable& codePitch() = 0;

protected:
    ~CodeServices() = default;
};

}  // namespace TQ
