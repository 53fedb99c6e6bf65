// The main window's wiring: its device types (ours first, then JUCE's own), a fresh start that
// reaches a device, and the "Audio Settings" dialog showing the graph document with our labels
// and storing the device state when it closes.
#include "host/MainHostWindow.h"

#include "host/AudioSettings.h"
#include "host/TestTone.h"
#include "host/audio/LinuxAudioDeviceType.h"

#include <gtest/gtest.h>

namespace TQ::Host {
namespace {

class MainHostWindowTest : public ::testing::Test {
protected:
    const juce::ScopedJuceInitialiser_GUI gui_;
    juce::TemporaryFile folder_;
    std::unique_ptr<juce::PropertiesFile> settings_;

    void SetUp() override {
        ASSERT_TRUE(folder_.getFile().createDirectory());
        settings_ = std::make_unique<juce::PropertiesFile>(folder_.getFile().getChildFile("Quorvenda.settings"),
                                                           juce::PropertiesFile::Options());
    }
    void TearDown() override { folder_.getFile().deleteRecursively(); }
};

juce::DialogWindow* findDialog(const juce::String& title) {
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* d = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i));
            d && d->getName() == title)
            return d;
    return nullptr;
}

TEST_F(MainHostWindowTest, OurDeviceTypeComesFirstAndAFreshStartReachesADevice) {
    MainHostWindow window(*settings_, false);
    juce::StringArray names;
    for (auto* type : window.getDeviceManager().getAvailableDeviceTypes()) names.add(type->getTypeName());
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names[0], LinuxAudioDeviceType::kTypeName);
    EXPECT_TRUE(names.contains("ALSA")) << names.joinIntoString(", ");
    EXPECT_TRUE(names.contains("JACK")) << names.joinIntoString(", ");
    // No card here: the fresh start goes past our type to one that opens (the test JACK server).
    EXPECT_NE(window.getDeviceManager().getCurrentAudioDevice(), nullptr)
        << "stayed on " << window.getDeviceManager().getCurrentAudioDeviceType();
    // Nothing plays the tone: the upkeep is not held back.
    EXPECT_EQ(testToneState(), TestTone::kIdle);
}

TEST_F(MainHostWindowTest, AudioSettingsShowsTheDocumentWithOurLabelsAndStoresTheDeviceState) {
    MainHostWindow window(*settings_, false);
    GraphDocumentComponent* doc = window.getGraphEditor();
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(settings_->getXmlValue("audioDeviceState"), nullptr);

    struct Seen {
        bool dialog = false, holdsDocument = false;
        juce::StringArray labels;
    } seen;
    int polls = 0;
    std::function<void()> poll = [&] {
        if (auto* dialog = findDialog("Audio Settings"); dialog && dialog->isCurrentlyModal()) {
            seen.dialog = true;
            seen.holdsDocument = doc->getTopLevelComponent() == dialog;
            for (const char* text : {"Driver Type", "MIDI Inputs", "MIDI Output"})
                if (findLabel(doc->parts().settings(), text)) seen.labels.add(text);
            dialog->exitModalState(0);
        } else if (++polls < 250) {  // 5 s
            juce::Timer::callAfterDelay(20, poll);
        }
    };
    juce::Timer::callAfterDelay(20, poll);
    window.showAudioSettings();  // returns when the dialog closes

    ASSERT_TRUE(seen.dialog) << "no modal \"Audio Settings\" dialog";
    EXPECT_TRUE(seen.holdsDocument);
    EXPECT_EQ(seen.labels.joinIntoString(", "), "Driver Type, MIDI Inputs, MIDI Output");
    EXPECT_EQ(findDialog("Audio Settings"), nullptr);
    // Closing stored the device state and saved the file at once.
    const std::unique_ptr<juce::XmlElement> stored = settings_->getXmlValue("audioDeviceState");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getTagName(), "DEVICESETUP");
    juce::PropertiesFile reread(settings_->getFile(), juce::PropertiesFile::Options());
    EXPECT_NE(reread.getXmlValue("audioDeviceState"), nullptr);
    // The document outlives the dialog and stays the window's.
    EXPECT_EQ(window.getGraphEditor(), doc);
}

}  // namespace
}  // namespace TQ::Host
