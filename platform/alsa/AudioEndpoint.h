// Audio cards and their PCM endpoints, behind one interface with an ALSA body and a fake.
//
// An adapter is a sound card; an endpoint is one PCM device of a card in one direction. The
// multi-endpoint device and its list of devices are written against these classes only, so the
// same logic runs over real cards and over the fake the tests drive.
#pragma once

#include "platform/alsa/ChannelMask.h"

#include <memory>
#include <string>
#include <vector>

namespace TQ::System::Audio {

enum class Direction { playback, capture };

/// One endpoint as a scan finds it.
struct EndpointInfo {
    std::string id;           // what opens it ("hw:CARD=<id>,DEV=<n>" for a card's PCM device)
    std::string name;         // PCM name + " (" + adapter name + ")"
    std::string adapterName;  // the card's name; empty when it cannot be read
    Direction direction = Direction::playback;
};

/// What an endpoint offers, read when its wrapper is made (a busy or missing endpoint reads as
/// zeros and is not usable).
struct EndpointProperties {
    int channels = 0;  // the endpoint's width: its maximum channel count
    double defaultRate = 0;
    int minBufferSize = 0;
    int defaultBufferSize = 0;
    std::vector<double> rates;  // ascending

    bool usable() const { return defaultBufferSize > 0 && defaultRate > 0; }
};

/// How a wait for an endpoint ended.
enum class WaitResult { ready, timedOut, interrupted, failed };

/// One endpoint's stream. Opening, closing and starting run on the thread that owns the device;
/// the transfer and wait calls run on its audio thread and allocate nothing; `interrupt` may be
/// called from any thread.
class Endpoint {
public:
    virtual ~Endpoint() = default;

    virtual const EndpointInfo& info() const = 0;
    virtual const EndpointProperties& properties() const = 0;

    /// Opens the stream at the rate with the given active channels (cut to the endpoint's width)
    /// and a block size (<= 0: the default). An empty mask succeeds without a stream.
    virtual bool open(double rate, const ChannelMask& active, int bufferSize) = 0;
    /// Drops the stream (nothing without one).
    virtual void close() = 0;
    /// Whether the last open made a stream.
    virtual bool hasStream() const = 0;
    /// Playback: fills the stream with silence without starting it (nothing for capture), so a
    /// group can prime every member first and then start them back to back, in the same period.
    virtual bool prime() = 0;
    /// Starts the stream.
    virtual bool start() = 0;

    /// The active channels of the last open (bit n = endpoint channel n).
    virtual const ChannelMask& activeChannels() const = 0;
    /// Frames of latency and of the stream's buffer, read when opened.
    virtual int latency() const = 0;
    virtual int bufferFrames() const = 0;

    /// Playback: frames free in the stream (0 without active channels; the whole buffer when the
    /// endpoint is gone, so writes fail at once). Capture: frames waiting to be read.
    virtual int availableFrames() = 0;
    /// Writes up to `frames` frames of the active channels' buffers (one per active channel, in
    /// ascending channel order) starting at `offset`; answers the frames taken, < 0 on failure.
    virtual int write(const float* const* channels, int offset, int frames) = 0;
    /// Reads up to `frames` frames into one buffer per active channel at `offset`.
    virtual int read(float* const* channels, int offset, int frames) = 0;
    /// Waits until the stream wants data (playback) or has some (capture), up to `timeoutMs`.
    virtual WaitResult wait(int timeoutMs) = 0;
    /// Wakes a wait in progress or the next one; `clearInterrupt` forgets it.
    virtual void interrupt() = 0;
    virtual void clearInterrupt() = 0;

    /// Set when the endpoint's stream format changed under it (the device reopens itself).
    virtual bool formatChanged() const = 0;
    /// Set once the endpoint disappeared.
    virtual bool gone() const = 0;

    /// Playback: frames written but not yet heard (< 0 when the stream cannot tell), so a group
    /// can line its members up.
    virtual long delayFrames() { return -1; }
    /// How many under- or overruns the stream has recovered from since it opened.
    virtual unsigned xruns() const { return 0; }
};

/// The machine's cards and endpoints.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    /// Every endpoint in scan order (cards in order, then their devices).
    virtual std::vector<EndpointInfo> scan() = 0;
    /// The default endpoint's ID for a direction: the first device of the first card with one.
    virtual std::string defaultEndpointId(Direction direction) = 0;
    /// A wrapper for the endpoint with its properties read; never null.
    virtual std::unique_ptr<Endpoint> makeEndpoint(const EndpointInfo& info) = 0;
};

/// The short name of an endpoint: its name with every "(" + adapter name + ")" removed and
/// nothing else trimmed, so "Line 1 (Studio Card)" on "Studio Card" gives "Line 1 ".
std::string shortEndpointName(const EndpointInfo& info);

}  // namespace TQ::System::Audio
