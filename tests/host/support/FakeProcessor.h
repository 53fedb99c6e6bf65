// A processor of a chosen shape for the host's tests: its name, audio buses, MIDI each way and an
// editor or none. It makes silence and keeps no state; `FakeInstance` is the same as a plug-in
// instance, describing itself by its name.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

namespace TQ::Host::Testing {

struct FakeShape {
    juce::String name = "Quorvenda";
    juce::AudioChannelSet inputs{};  // no input bus when disabled (the default)
    juce::AudioChannelSet outputs{};
    bool midiIn = false;
    bool midiOut = false;
    bool editor = false;
};

class FakeEditor : public juce::AudioProcessorEditor {
public:
    explicit FakeEditor(juce::AudioProcessor& p) : juce::AudioProcessorEditor(p) { setSize(320, 240); }
};

template <typename Base>
class FakeProcessorOf : public Base {
public:
    explicit FakeProcessorOf(FakeShape shape) : Base(buses(shape)), shape_(std::move(shape)) {}
    const juce::String getName() const override { return shape_.name; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.clear(); }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return shape_.midiIn; }
    bool producesMidi() const override { return shape_.midiOut; }
    bool hasEditor() const override { return shape_.editor; }
    juce::AudioProcessorEditor* createEditor() override { return shape_.editor ? new FakeEditor(*this) : nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    static juce::AudioProcessor::BusesProperties buses(const FakeShape& shape) {
        juce::AudioProcessor::BusesProperties layout;
        if (!shape.inputs.isDisabled()) layout = layout.withInput("In", shape.inputs);
        if (!shape.outputs.isDisabled()) layout = layout.withOutput("Out", shape.outputs);
        return layout;
    }
    FakeShape shape_;
};

using FakeProcessor = FakeProcessorOf<juce::AudioProcessor>;

class FakeInstance : public FakeProcessorOf<juce::AudioPluginInstance> {
public:
    using FakeProcessorOf::FakeProcessorOf;
    void fillInPluginDescription(juce::PluginDescription& d) const override { d.name = getName(); }
};

}  // namespace TQ::Host::Testing
