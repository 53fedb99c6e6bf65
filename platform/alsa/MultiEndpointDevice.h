// An audio device whose output side is a group of playback endpoints laid end to end in one
// channel space (one endpoint for a plain entry, every playback endpoint of a card for an
// "All outputs" entry) and whose input side is at most one capture endpoint. Its own audio thread
// calls the callback block by block and writes each block to every member in member order, so the
// members advance in lock-step; no member is the master, the thread waits on whichever is full.
//
// Threads: everything but the audio thread runs on the owner's thread (the message thread). The
// audio thread allocates nothing, only tries the start/stop lock (silence while it is busy), and
// hands a format change back to the owner through the reopen request.
#pragma once

#include "platform/alsa/AudioEndpoint.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TQ::System::Audio {

/// What the device calls; the pointers of `process` are valid for that call only.
class DeviceCallback {
public:
    virtual ~DeviceCallback() = default;
    virtual void aboutToStart() = 0;
    virtual void process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                         int frames) = 0;
    virtual void stopped() = 0;
};

class MultiEndpointDevice {
public:
    /// `outputId`: an endpoint ID, or an adapter name for an all-outputs entry; none for a device
    /// without outputs. `inputId`: a capture endpoint ID, or empty for none. Opens nothing.
    MultiEndpointDevice(AudioSystem& system, std::optional<std::string> outputId, std::string inputId);
    ~MultiEndpointDevice();
    MultiEndpointDevice(const MultiEndpointDevice&) = delete;
    MultiEndpointDevice& operator=(const MultiEndpointDevice&) = delete;

    /// Builds the endpoints and the rate and buffer lists; false when the endpoints are missing
    /// or the first member (or the input) is not usable.
    bool initialise();

    /// Each member's short name once per channel of its width.
    std::vector<std::string> outputChannelNames() const;
    /// "Input channel " + n for every channel of the input endpoint.
    std::vector<std::string> inputChannelNames() const;
    const std::vector<double>& sampleRates() const { return rates_; }
    const std::vector<int>& bufferSizes() const { return bufferSizes_; }
    int defaultBufferSize() const { return defaultBufferSize_; }
    double defaultSampleRate() const { return defaultRate_; }

    /// Opens and starts the endpoints and the audio thread; answers the error text, empty on
    /// success.
    std::string open(const ChannelMask& inputChannels, const ChannelMask& outputChannels, double sampleRate,
                     int bufferSize);
    void close();
    bool isOpen() const;
    bool isPlaying() const;
    /// Installs the callback (after its aboutToStart); nothing when not open or already started.
    void start(DeviceCallback* callback);
    /// Removes the callback, then tells it it stopped.
    void stop();

    const std::string& lastError() const { return lastError_; }
    int currentBufferSize() const { return currentBufferSize_; }
    double currentSampleRate() const { return currentRate_; }
    int outputLatency() const { return outputLatency_; }
    int inputLatency() const { return inputLatency_; }
    /// The members' active channels at their offsets in the channel space.
    ChannelMask activeOutputChannels() const;
    ChannelMask activeInputChannels() const;

    /// Members in order (the first is the group's own endpoint); none without outputs.
    int memberCount() const { return static_cast<int>(members_.size()); }
    Endpoint& member(int index) const { return *members_[index]; }
    int channelSpaceWidth() const { return width_; }
    int openedChannelTotal() const { return openedTotal_; }
    /// Under- and overruns the device's streams recovered from since it opened.
    unsigned xruns() const { return xruns_.load(); }

    /// Called on the audio thread when a format change needs the device reopened; the owner must
    /// then call reopen() on its own thread. Set before open.
    void setReopenRequest(std::function<void()> request) { reopenRequest_ = std::move(request); }
    /// Rebuilds the endpoints and opens again with the last masks at the changed side's new
    /// default rate, then starts with the callback the device had.
    void reopen();

    /// The lock that guards the callback and the started flag; while anyone holds it the audio
    /// thread plays silence instead of calling the callback.
    std::mutex& startStopLock() { return startStopLock_; }

    static constexpr const char* kNoCommonRate = "The input and output devices don't share a common sample rate!";
    static constexpr const char* kCantOpenInput = "Couldn't open the input device!";
    static constexpr const char* kCantOpenOutput = "Couldn't open the output device!";
    static constexpr const char* kCantStartInput = "Couldn't start the input device!";
    static constexpr const char* kCantStartOutput = "Couldn't start the output device!";

private:
    bool buildEndpoints();
    bool openGroup(double rate, const ChannelMask& mask, int bufferSize);
    void run();
    bool writeMember(Endpoint& member, float* const* buffers, int frames);
    void drainInput();
    bool fillInput(int frames);
    void countXruns();
    void alignMembers();

    AudioSystem& system_;
    std::optional<std::string> outputId_;
    std::string inputId_;
    std::string lastError_;
    std::unique_ptr<Endpoint> input_;
    std::vector<std::unique_ptr<Endpoint>> members_;
    int openedTotal_ = 0;
    int width_ = 0;

    double defaultRate_ = 0;
    int minBufferSize_ = 0;
    int defaultBufferSize_ = 0;
    int inputLatency_ = 0;
    int outputLatency_ = 0;
    std::vector<double> rates_;
    std::vector<int> bufferSizes_;
    bool open_ = false;
    bool started_ = false;  // under startStopLock_
    int currentBufferSize_ = 0;
    double currentRate_ = 0;
    bool rateChangedByOutput_ = false;    // written by the audio thread before the reopen request
    DeviceCallback* callback_ = nullptr;  // under startStopLock_
    mutable std::mutex startStopLock_;
    ChannelMask lastInputMask_;
    ChannelMask lastOutputMask_;
    std::function<void()> reopenRequest_;

    std::thread thread_;
    std::atomic<bool> exit_{false};
    std::atomic<bool> running_{false};
    std::mutex exitLock_;  // with exitWake_, lets close cut short the thread's unpaced sleep
    std::condition_variable exitWake_;
    std::atomic<unsigned> xruns_{0};
    std::vector<unsigned> memberXruns_;  // each member's count as last seen by the thread
    std::vector<long> memberDelays_;
    unsigned inputXruns_ = 0;
    bool alignPending_ = false;  // audio thread only
    std::vector<float> silence_;
    std::vector<const float*> silencePointers_;

    // Sized by open for the thread's life: nothing is allocated per block.
    std::vector<std::vector<float>> inputStore_, outputStore_, reservoir_;
    std::vector<float*> inputs_, outputs_, reservoirPointers_;
    int numInputs_ = 0;
    int numOutputs_ = 0;
    int reservoirFrames_ = 0;
    int reservoirCapacity_ = 0;
};

/// The buffer sizes offered for a minimum and a default size: the default, the minimum, then
/// 64, 96, ... (steps of 32 below 512, 64 below 1024, else 128) up to 2048, ascending, no
/// duplicates.
std::vector<int> bufferSizeList(int minimum, int preferred);

/// Raises the calling thread to real-time priority when the system allows it; quietly nothing
/// when it refuses.
void tryRealtimePriority();

}  // namespace TQ::System::Audio
