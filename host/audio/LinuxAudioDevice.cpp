/*
 * Adapts the multi-endpoint device to JUCE's device interface. Calls from JUCE go to core_ with
 * channel sets, names and lists converted on the way, and audio comes back from core_ through
 * forward_ to the JUCE callback. A reopen asked for by core_ takes a detour through the async
 * updater, so that it runs on the message thread.
 */
#include "host/audio/LinuxAudioDevice.h"

namespace TQ::Host {

using namespace TQ::System::Audio;

ChannelMask toChannelMask(const juce::BigInteger& bits) {
    ChannelMask mask;
    // findNextSetBit answers -1 once no set bit remains, which ends the loop: bits 0 and 2 give a
    // mask with channels 0 and 2.
    for (int i = bits.findNextSetBit(0); i >= 0; i = bits.findNextSetBit(i + 1)) mask.set(i);
    return mask;
}

juce::BigInteger toBigInteger(const ChannelMask& mask) {
    juce::BigInteger bits;
    for (int i = 0; i <= mask.highest(); ++i)
        if (mask[i]) bits.setBit(i);
    return bits;
}

// The IDs are copied into outputId_ and inputId_ before the parameters are moved into core_. This
// relies on core_ being declared after them, because members are initialised in declaration order.
LinuxAudioDevice::LinuxAudioDevice(const juce::String& deviceName, const juce::String& deviceTypeName,
                                   AudioSystem& system, std::optional<std::string> outputId, std::string inputId)
    : juce::AudioIODevice(deviceName, deviceTypeName),
      outputId_(outputId),
      inputId_(inputId),
      core_(system, std::move(outputId), std::move(inputId)) {
    // Requests that arrive before the message loop gets its turn merge into one reopen.
    core_.setReopenRequest([this] { triggerAsyncUpdate(); });
}

LinuxAudioDevice::~LinuxAudioDevice() {
    core_.close();  // the audio thread is gone: no further reopen request can come
    cancelPendingUpdate();
}

juce::StringArray LinuxAudioDevice::getOutputChannelNames() {
    juce::StringArray names;
    for (const std::string& n : core_.outputChannelNames()) names.add(juce::String::fromUTF8(n.c_str()));
    return names;
}

juce::StringArray LinuxAudioDevice::getInputChannelNames() {
    juce::StringArray names;
    for (const std::string& n : core_.inputChannelNames()) names.add(juce::String::fromUTF8(n.c_str()));
    return names;
}

juce::Array<double> LinuxAudioDevice::getAvailableSampleRates() {
    juce::Array<double> rates;
    for (double r : core_.sampleRates()) rates.add(r);
    return rates;
}

juce::Array<int> LinuxAudioDevice::getAvailableBufferSizes() {
    juce::Array<int> sizes;
    for (int s : core_.bufferSizes()) sizes.add(s);
    return sizes;
}

juce::String LinuxAudioDevice::open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                    double sampleRate, int bufferSizeSamples) {
    // An empty text is JUCE's sign for success; anything else is the error message.
    return juce::String::fromUTF8(
        core_.open(toChannelMask(inputChannels), toChannelMask(outputChannels), sampleRate, bufferSizeSamples).c_str());
}

void LinuxAudioDevice::start(juce::AudioIODeviceCallback* callback) {
    // A start while playing is ignored, so the target does not change under a running audio
    // thread. It is set before core_.start because process uses it without testing it.
    if (callback == nullptr || core_.isPlaying()) return;
    forward_.target = callback;
    core_.start(&forward_);
}

juce::BigInteger LinuxAudioDevice::getActiveOutputChannels() const {
    return toBigInteger(core_.activeOutputChannels());
}

juce::BigInteger LinuxAudioDevice::getActiveInputChannels() const { return toBigInteger(core_.activeInputChannels()); }

void LinuxAudioDevice::Forward::aboutToStart() {
    if (target) target->audioDeviceAboutToStart(&owner_);
}

void LinuxAudioDevice::Forward::process(const float* const* inputs, int numInputs, float* const* outputs,
                                        int numOutputs, int frames) {
    target->audioDeviceIOCallbackWithContext(inputs, numInputs, outputs, numOutputs, frames, {});
}

void LinuxAudioDevice::Forward::stopped() {
    if (target) target->audioDeviceStopped();
}

}  // namespace TQ::Host
