// A machine of made-up cards for tests: endpoints with any width, rates and buffer sizes, that
// consume their streams in (optionally sped-up) real time, record what was written to them, overrun
// when a reader falls more than a buffer behind, and can disappear or change format on request.
#pragma once

#include "platform/alsa/AudioEndpoint.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace TQ::System::Audio {

class FakeEndpoint;

class FakeAudioSystem : public AudioSystem {
public:
    /// `speed` scales how fast the fake streams drain (1 = real time).
    explicit FakeAudioSystem(double speed = 1.0) : speed_(speed) {}
    ~FakeAudioSystem() override = default;

    /// Adds an endpoint (scan order = order of adding); a later call with the same ID replaces
    /// its properties, as a device that came back with another format.
    void add(const EndpointInfo& info, const EndpointProperties& properties);
    void remove(const std::string& id);
    /// The default endpoints; empty = the first of that direction.
    void setDefault(Direction direction, const std::string& id);
    /// Endpoints whose stream cannot be opened (as a busy card).
    void setBusy(const std::string& id, bool busy);
    /// Marks every wrapper of the ID as gone (its calls fail from now on).
    void makeGone(const std::string& id);
    /// Raises the format-changed flag of the ID's newest wrapper.
    void changeFormat(const std::string& id);
    /// The newest wrapper made for the ID, or null. Valid while the device holds it.
    FakeEndpoint* endpoint(const std::string& id);

    std::vector<EndpointInfo> scan() override;
    std::string defaultEndpointId(Direction direction) override;
    std::unique_ptr<Endpoint> makeEndpoint(const EndpointInfo& info) override;

    /// Orders the writes of all fake endpoints.
    std::uint64_t nextSequence() { return sequence_.fetch_add(1) + 1; }
    double speed() const { return speed_; }
    int scanCount() const { return scans_; }

private:
    friend class FakeEndpoint;
    struct Model {
        EndpointInfo info;
        EndpointProperties properties;
        bool busy = false;
    };
    void forget(FakeEndpoint* endpoint);

    double speed_;
    std::mutex mutex_;
    std::vector<Model> models_;
    std::vector<FakeEndpoint*> live_;
    std::string defaultOutput_, defaultInput_;
    std::atomic<std::uint64_t> sequence_{0};
    int scans_ = 0;
};

class FakeEndpoint : public Endpoint {
public:
    /// One write as it reached the endpoint: its order among all writes, its size and the first
    /// frame's value on each of the endpoint's channels (the first kLoggedChannels).
    struct Write {
        std::uint64_t sequence = 0;
        int offset = 0;
        int frames = 0;
        float first[64] = {};
    };
    static constexpr int kLoggedChannels = 64;
    // A stream fed in small pieces (a slow machine, a sanitizer) writes thousands a second.
    static constexpr int kLogCapacity = 32768;

    FakeEndpoint(FakeAudioSystem& system, EndpointInfo info, EndpointProperties properties, bool busy);
    ~FakeEndpoint() override;

    const EndpointInfo& info() const override { return info_; }
    const EndpointProperties& properties() const override { return properties_; }
    bool open(double rate, const ChannelMask& active, int bufferSize) override;
    void close() override;
    bool hasStream() const override { return stream_; }
    bool prime() override;
    bool start() override;
    const ChannelMask& activeChannels() const override { return active_; }
    int latency() const override { return bufferFrames_; }
    int bufferFrames() const override { return bufferFrames_; }
    int availableFrames() override;
    int write(const float* const* channels, int offset, int frames) override;
    int read(float* const* channels, int offset, int frames) override;
    WaitResult wait(int timeoutMs) override;
    void interrupt() override;
    void clearInterrupt() override;
    bool formatChanged() const override { return formatChanged_.load(); }
    bool gone() const override { return gone_.load(); }

    /// Capture: overruns since it opened (a reader that fell more than a buffer behind).
    unsigned xruns() const override { return xruns_.load(); }

    void setGone() { gone_.store(true); }
    void setFormatChanged() { formatChanged_.store(true); }

    /// Observations, for the test thread.
    double openedRate() const { return rate_; }
    int openedBlock() const { return block_; }
    int opens() const { return opens_; }
    int starts() const { return starts_; }
    /// The writes so far (at most kLogCapacity), copied under the log's lock.
    std::vector<Write> writes() const;
    /// Forgets the writes so far: the log holds kLogCapacity, and a stream fed in small pieces
    /// fills it within a few blocks.
    void clearWrites();
    std::uint64_t framesWritten() const { return framesWritten_.load(); }

private:
    double queued();  // frames still in the stream, drained by the clock

    FakeAudioSystem& system_;
    EndpointInfo info_;
    EndpointProperties properties_;
    bool busy_;
    bool stream_ = false;
    ChannelMask active_;
    std::vector<int> activeIndex_;  // endpoint channel of each active buffer
    double rate_ = 0;
    int block_ = 0;
    int bufferFrames_ = 0;
    int opens_ = 0;
    int starts_ = 0;

    // Audio-thread side.
    double queued_ = 0;
    double lastTime_ = 0;
    mutable std::mutex logMutex_;
    std::vector<Write> log_;  // reserved when made
    std::atomic<std::uint64_t> framesWritten_{0};

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool interrupted_ = false;
    std::atomic<bool> gone_{false};
    std::atomic<bool> formatChanged_{false};
    std::atomic<unsigned> xruns_{0};
};

}  // namespace TQ::System::Audio
