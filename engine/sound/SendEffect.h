// The send objects that add a channel's signal into a process-wide send bus, and the bus
// processors that run a bus.
//
// SEAM, to be filled by the sound engine: only the fields, the binding to a bus and the reset
// exist here. Sending and the bus processing (distortion, delay, reverb) are not built yet, so
// these objects neither send nor process anything.
#pragma once

#include "engine/sound/SendBus.h"

#include <cstdint>

namespace TQ {

class SendEffect {
public:
    /// Disabled, level and target 0, bound to `bus`; `step` is the share of the remaining
    /// distance the level moves per sample.
    SendEffect(SendBus* bus_, float step_) : bus(bus_), step(step_) {}
    virtual ~SendEffect() = default;

    /// Disabled, level and target 0.
    virtual void reset() {
        enabled = false;
        level = 0.0f;
        targetLevel = 0.0f;
    }

    bool enabled = false;
    SendBus* bus = nullptr;  // not owned
    float level = 0.0f;
    float targetLevel = 0.0f;
    float step = 0.0f;
};

class DistortionS : public SendEffect {
public:
    explicit DistortionS(SendBus* target) : SendEffect(target, 0.001f) {}
};

class DelayS : public SendEffect {
public:
    explicit DelayS(SendBus* target) : SendEffect(target, 0.01f) {}

    std::int32_t writePosition = 0;
    std::int32_t lineLength = 0;  // samples
};

class ReverbS : public SendEffect {
public:
    explicit ReverbS(SendBus* target) : SendEffect(target, 0.01f) {}
};

}  // namespace TQ
