// The "Linux Audio" device: a JUCE AudioIODevice over the multi-endpoint device, whose output side
// is one PCM device or every playback device of one card ("All outputs (card)") as a single channel
// space, and whose input side is at most one capture device.
#pragma once

#include "platform/alsa/MultiEndpointDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <optional>
#include <string>

namespace TQ::Host {

class LinuxAudioDevice : public juce::AudioIODevice, private juce::AsyncUpdater {
public:
    /// `outputId`: the endpoint ID or, for an all-outputs entry, the card's name; none without
    /// output. Opens nothing.
    LinuxAudioDevice(const juce::String& deviceName, const juce::String& deviceTypeName,
                     TQ::System::Audio::AudioSystem& system, std::optional<std::string> outputId, std::string inputId);
    ~LinuxAudioDevice() override;

    /// Builds the endpoints and the rate and buffer lists; false when they are missing or unusable.
    bool initialise() { return core_.initialise(); }

    const std::optional<std::string>& outputId() const { return outputId_; }
    const std::string& inputId() const { return inputId_; }

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return core_.defaultBufferSize(); }
    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                      int bufferSizeSamples) override;
    void close() override { core_.close(); }
    bool isOpen() override { return core_.isOpen(); }
    void start(juce::AudioIODeviceCallback* callback) override;
    void stop() override { core_.stop(); }
    bool isPlaying() override { return core_.isPlaying(); }
    juce::String getLastError() override { return core_.lastError(); }
    int getCurrentBufferSizeSamples() override { return core_.currentBufferSize(); }
    double getCurrentSampleRate() override { return core_.currentSampleRate(); }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override { return core_.outputLatency(); }
    int getInputLatencyInSamples() override { return core_.inputLatency(); }

    /// The device underneath (tests reach its members and its start/stop lock).
    TQ::System::Audio::MultiEndpointDevice& core() { return core_; }

private:
    // Hands the core's calls to the JUCE callback; the pointer is set before the core installs it.
    class Forward : public TQ::System::Audio::DeviceCallback {
    public:
        explicit Forward(LinuxAudioDevice& owner) : owner_(owner) {}
        void aboutToStart() override;
        void process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                     int frames) override;
        void stopped() override;
        juce::AudioIODeviceCallback* target = nullptr;

    private:
        LinuxAudioDevice& owner_;
    };

    // The reopen after a format change, on the message thread.
    void handleAsyncUpdate() override { core_.reopen(); }

    std::optional<std::string> outputId_;
    std::string inputId_;
    Forward forward_{*this};
    TQ::System::Audio::MultiEndpointDevice core_;
};

/// A JUCE channel set as a channel mask, and back.
TQ::System::Audio::ChannelMask toChannelMask(const juce::BigInteger& bits);
juce::BigInteger toBigInteger(const TQ::System::Audio::ChannelMask& mask);

}  // namespace TQ::Host
