// The main window's wiring: its device types (ours first, then JUCE's own), a fresh start that
// reaches a device, the "Audio Settings" dialog showing the graph document with our labels and
// storing the device state when it closes (its tooltip bar and keyboard polling only there), and
// its Test button clicked through the X server while jack_rec records what reaches the tests'
// JACK server.
#include "host/MainHostWindow.h"

#include "host/AudioSettings.h"
#include "host/TestTone.h"
#include "host/audio/LinuxAudioDeviceType.h"

#include "host/PluginWindow.h"
#include "tests/host/support/ProgramUnderTest.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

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
        bool dialog = false, holdsDocument = false, polling = false;
        juce::StringArray labels;
    } seen;
    // The tooltip bar and the keyboard poll only while they show: not in the hidden main window.
    const auto polling = [&] { return doc->parts().tooltipBar().polling() || doc->parts().keyboardPolling(); };
    const auto bothPolling = [&] { return doc->parts().tooltipBar().polling() && doc->parts().keyboardPolling(); };
    EXPECT_FALSE(polling());
    int polls = 0;
    std::function<void()> poll = [&] {
        if (auto* dialog = findDialog("Audio Settings"); dialog && dialog->isCurrentlyModal()) {
            seen.dialog = true;
            seen.holdsDocument = doc->getTopLevelComponent() == dialog;
            seen.polling = bothPolling();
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
    EXPECT_TRUE(seen.polling) << "the dialog's tooltip bar and keyboard did not poll";
    EXPECT_FALSE(polling()) << "polling on in the hidden main window";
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

// The plug-in type menu of the panel's right click while the panel lies in the main window: the
// built-in types, then the stored known plug-ins by manufacturer; the chosen type joins the graph.
TEST_F(MainHostWindowTest, ThePluginMenuOffersTheBuiltInTypesThenTheKnownPluginsAndAddsTheChosenOne) {
    auto list = std::make_unique<juce::XmlElement>("KNOWNPLUGINS");
    for (const auto& [name, maker, uid] : {std::tuple{"Alpha", "Maker B", 1}, std::tuple{"Beta", "Maker A", 2}}) {
        juce::PluginDescription desc;
        desc.name = name;
        desc.manufacturerName = maker;
        desc.pluginFormatName = "VST";
        desc.fileOrIdentifier = juce::String("/nowhere/") + name + ".so";
        desc.uniqueId = uid;
        list->addChildElement(desc.createXml().release());
    }
    list->createNewChildElement("BLACKLISTED")->setAttribute("id", "/nowhere/bad.so");
    settings_->setValue("pluginList", list.get());
    MainHostWindow window(*settings_, false);
    ASSERT_EQ(window.knownPlugins().getNumTypes(), 2);
    EXPECT_EQ(window.knownPlugins().getBlacklistedFiles(), juce::StringArray("/nowhere/bad.so"));

    juce::PopupMenu menu;
    window.addPluginsToMenu(menu);
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (it.getItem().itemID != 0) items.add(juce::String(it.getItem().itemID) + " " + it.getItem().text);
    // Known plug-ins are items by their place in the list (which keeps its own order), shown
    // under their makers: "Maker A" (Beta) before "Maker B" (Alpha).
    constexpr int base = MainHostWindow::kFirstKnownPluginItem;
    const int alpha = base + (window.knownPlugins().getTypes()[0].name == "Alpha" ? 0 : 1),
              beta = base + base + 1 - alpha;
    EXPECT_EQ(items.joinIntoString(", "), "1 Audio Input, 2 Audio Output, 3 MIDI Input, 4 MIDI Output, " +
                                              juce::String(beta) + " Beta, " + juce::String(alpha) + " Alpha");

    const std::pair<int, const char*> chosen[] = {{1, "Audio Input"},  {4, "MIDI Output"}, {0, nullptr},
                                                  {5, nullptr},        {alpha, "Alpha"},   {beta, "Beta"},
                                                  {base + 2, nullptr}, {-1, nullptr},      {INT_MAX, nullptr}};
    for (const auto& [id, name] : chosen) {
        const auto type = window.chosenPluginType(id);
        EXPECT_EQ(type.has_value(), name != nullptr) << id;
        if (type && name) {
            EXPECT_EQ(type->name, juce::String(name)) << id;
        }
    }

    FilterGraph& graph = window.getGraph();
    const int nodes = graph.getNumNodes();
    window.addChosenPluginType(99, 0.5, 0.5);
    EXPECT_EQ(graph.getNumNodes(), nodes);
    window.addChosenPluginType(2, 0.25, 0.75);
    ASSERT_EQ(graph.getNumNodes(), nodes + 1);
    const auto added = graph.nodeAt(nodes);
    EXPECT_EQ(added->getProcessor()->getName(), "Audio Output");
    EXPECT_DOUBLE_EQ(static_cast<double>(added->properties["x"]), 0.25);
    EXPECT_DOUBLE_EQ(static_cast<double>(added->properties["y"]), 0.75);

    // A right click on the panel inside the main window shows the menu; dismissed, it adds nothing.
    GraphEditorPanel& panel = window.getGraphEditor()->parts().graphPanel();
    const auto now = juce::Time::getCurrentTime();
    panel.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {20.0f, 20.0f},
                                     juce::ModifierKeys::rightButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &panel,
                                     &panel, now, {20.0f, 20.0f}, now, 1, false));
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "no menu";
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(graph.getNumNodes(), nodes + 1);
}

// Runs `job` on the message thread (which may be in a modal loop) and waits up to 5 s for its
// answer; none when it did not run in time. The job may run later: it owns what it touches.
template <typename Job>
auto onMessageThread(Job job) -> std::optional<decltype(job())> {
    using Result = decltype(job());
    auto answer = std::make_shared<std::promise<Result>>();
    std::future<Result> future = answer->get_future();
    juce::MessageManager::callAsync([answer, job]() mutable { answer->set_value(job()); });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// What jack_rec wrote: both channels, or nothing when the file is not a two-channel recording.
struct Recording {
    std::vector<float> left, right;
    double rate = 0;
};

Recording readRecording(const juce::File& file) {
    Recording r;
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    if (!reader || reader->numChannels != 2 || reader->lengthInSamples <= 0) return r;
    const int frames = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(2, frames);
    reader->read(&buffer, 0, frames, 0, true, true);
    r.left.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + frames);
    r.right.assign(buffer.getReadPointer(1), buffer.getReadPointer(1) + frames);
    r.rate = reader->sampleRate;
    return r;
}

// The sounding part of a recording: first and last sample above -80 dBFS on either channel.
struct Sounding {
    long first = -1, last = -1;
    float peak = 0, leftRightDifference = 0;
};

Sounding sounding(const Recording& r) {
    Sounding s;
    for (std::size_t i = 0; i < r.left.size(); ++i) {
        const float level = std::max(std::fabs(r.left[i]), std::fabs(r.right[i]));
        s.peak = std::max(s.peak, level);
        s.leftRightDifference = std::max(s.leftRightDifference, std::fabs(r.left[i] - r.right[i]));
        if (level > 1e-4f) {
            if (s.first < 0) s.first = static_cast<long>(i);
            s.last = static_cast<long>(i);
        }
    }
    return s;
}

// Rising zero crossings per second over [from, to) of the left channel.
double frequency(const Recording& r, long from, long to) {
    int rising = 0;
    for (long i = from + 1; i < to; ++i) rising += r.left[i - 1] < 0.0f && r.left[i] >= 0.0f;
    return rising * r.rate / static_cast<double>(to - from);
}

// Where the recording's periods lie in the tone as made. A loaded machine may drop whole periods
// of the recording (jack_rec left out of a cycle) but changes no sample within one; so every
// sounding period must be a stretch of the tone, and the stretches found tell how much of the tone
// played, whatever was lost between them.
struct ToneStretches {
    long from = LONG_MAX, to = LONG_MIN;  // the tone's samples [from, to) that the periods cover
    int found = 0, strays = 0;            // sounding periods that are, and are not, a stretch of it
};

ToneStretches toneStretches(const Recording& r, const std::vector<float>& tone) {
    constexpr long kPeriod = 512;        // the tests' JACK server's
    constexpr float kTolerance = 2e-4f;  // jack_rec writes 16 bits
    const long length = static_cast<long>(tone.size());
    const auto at = [&](long i) { return i >= 0 && i < length ? tone[static_cast<std::size_t>(i)] : 0.0f; };
    ToneStretches t;
    for (long start = 0; start + kPeriod <= static_cast<long>(r.left.size()); start += kPeriod) {
        const float* rec = r.left.data() + start;
        if (std::none_of(rec, rec + kPeriod, [](float v) { return std::fabs(v) > 1e-4f; })) continue;
        // The best offset, each candidate given up as soon as one sample is off by more than the best.
        long best = LONG_MIN;
        float bestError = kTolerance;
        for (long offset = 1 - kPeriod; offset < length; ++offset) {
            float error = 0;
            for (long i = 0; i < kPeriod && error < bestError; ++i)
                error = std::max(error, std::fabs(rec[i] - at(offset + i)));
            if (error < bestError) bestError = error, best = offset;
        }
        if (best == LONG_MIN) {
            ++t.strays;
            continue;
        }
        ++t.found;
        t.from = std::min(t.from, std::max(best, 0L));
        t.to = std::max(t.to, std::min(best + kPeriod, length));
    }
    return t;
}

int pollsLogged(const juce::File& log) {
    juce::StringArray lines;
    lines.addLines(log.loadFileAsString());
    int polls = 0;
    for (const auto& line : lines) polls += line == "-2 0 0";
    return polls;
}

// The test plug-in as the product, its window shown: the main window's upkeep asks it for requests
// (opcode -2) once a second while no tone plays; the plug-in logs each call to `log`.
struct PolledProduct {
    std::unique_ptr<MainHostWindow> window;

    PolledProduct(juce::PropertiesFile& settings, const juce::File& log) {
        setenv("QV_TEST_PLUGIN_LOG", log.getFullPathName().toRawUTF8(), 1);
        window = std::make_unique<MainHostWindow>(settings, false);
        juce::PluginDescription desc;
        desc.name = "Quorvenda";
        desc.pluginFormatName = "VST";
        desc.fileOrIdentifier = QV_TEST_PLUGIN;
        FilterGraph& graph = window->getGraph();
        if (!graph.addPluginNode(desc, 0.4, 0.4)) return;
        FilterGraph::Node::Ptr node = graph.nodeAt(graph.getNumNodes() - 1);
        PluginWindow* pluginWindow = PluginWindow::windowForNode(node.get());
        if (!pluginWindow) return;
        window->setPluginWindow(pluginWindow);
        window->setProduct(node->getProcessor());
        // Shown now, so that it does not come up over the dialog later.
        window->timerCallback();
    }
    ~PolledProduct() {
        window->setPluginWindow(nullptr);
        PluginWindow::closeAll();
        window.reset();
        unsetenv("QV_TEST_PLUGIN_LOG");
    }
    bool ready() const { return window->getPluginWindow() != nullptr; }
};

// jack_rec of the program's two ports for `seconds`, started in the background; running once it
// has connected to both.
class JackRecorder {
public:
    JackRecorder(const juce::File& file, double seconds) {
        const std::string path = file.getFullPathName().toStdString(), duration = std::to_string(seconds),
                          errors = path + ".log";
        // A ring of 5 s: a busy machine that holds up jack_rec's disk writer loses nothing.
        std::vector<const char*> argv{"jack_rec",        "-f",   path.c_str(), "-d",
                                      duration.c_str(),  "-B",   "262144",     "Quorvenda:out_1",
                                      "Quorvenda:out_2", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, "jack_rec", &actions, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~JackRecorder() {
        if (pid_) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    }
    bool connected() const {
        return pid_ && test::waitFor([] { return recorded("Quorvenda:out_1") && recorded("Quorvenda:out_2"); },
                                     std::chrono::seconds(5));
    }
    /// Waits for the recording to end (killed after `limit`); whether it ended by itself.
    bool finish(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended = test::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
        pid_ = 0;
        return ended;
    }

private:
    // Whether jack_lsp lists a connection of `port` to jack_rec (whose client is "jackrec").
    static bool recorded(const std::string& port) {
        // The port's own line, not a connection of another port (those are indented).
        const std::string ports = "\n" + test::shellOutput("jack_lsp -c 2>/dev/null");
        std::size_t at = ports.find("\n" + port + "\n");
        if (at == std::string::npos) return false;
        ++at;
        // The port's connections: the indented lines below it.
        for (at = ports.find('\n', at) + 1; at < ports.size() && ports.compare(at, 3, "   ") == 0;
             at = ports.find('\n', at) + 1) {
            if (ports.compare(at + 3, 8, "jackrec:") == 0) return true;
            if (ports.find('\n', at) == std::string::npos) break;
        }
        return false;
    }
    pid_t pid_ = 0;
};

TEST_F(MainHostWindowTest, TheTestButtonPlaysOnBothJackPortsASecondClickCutsItAndPollingResumes) {
    using namespace std::chrono_literals;
    ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr) << "support/PrivateJack.cpp sets it";
    const juce::File log = folder_.getFile().getChildFile("plugin.log");
    PolledProduct product(*settings_, log);
    ASSERT_TRUE(product.ready());
    ASSERT_EQ(product.window->getDeviceManager().getCurrentAudioDeviceType(), "JACK");
    const juce::File first = folder_.getFile().getChildFile("tone.wav"),
                     cut = folder_.getFile().getChildFile("cut.wav");
    struct Seen {
        bool clickable = false, silentDuringTone = false, resumed = false, cutToFading = false;
        int pollsBefore = 0;
        std::string stoppedAt = "the end";  // where the worker gave up
        std::chrono::steady_clock::duration pressGap{};
    };
    auto seen = std::make_shared<Seen>();
    std::atomic<bool> workerDone{false};

    // Everything outside the message thread: it runs the dialog's modal loop meanwhile.
    std::thread worker([&, seen] {
        struct Target {
            std::string window;
            int x = 0, y = 0;
        };
        // The dialog's X window and the Test button's centre in it, once the button shows and is
        // what the point reaches (the graph panel overlaps the settings' left part).
        std::optional<Target> target;
        test::waitFor(
            [&] {
                auto t = onMessageThread([]() -> std::optional<Target> {
                    auto* dialog = findDialog("Audio Settings");
                    if (!dialog || !dialog->isShowing() || !dialog->getPeer()) return std::nullopt;
                    juce::TextButton* test = findTextButton(*dialog, "Test");
                    if (!test || !test->isShowing()) return std::nullopt;
                    const auto centre = dialog->getLocalPoint(test, test->getLocalBounds().getCentre());
                    juce::Component* hit = dialog->getComponentAt(centre);
                    if (hit != test && !test->isParentOf(hit)) return std::nullopt;
                    const auto id = reinterpret_cast<juce::pointer_sized_uint>(dialog->getPeer()->getNativeHandle());
                    return Target{std::to_string(id), centre.x, centre.y};
                });
                if (t && *t) target = **t;
                return target.has_value();
            },
            10s);
        const auto click = [&] {
            test::shellOutput("xdotool mousemove --window " + target->window + " " + std::to_string(target->x) + " " +
                              std::to_string(target->y) + " click 1 >/dev/null 2>&1");
        };
        const auto state = [] { return testToneState(); };
        // Polled every 2 ms: the moments of the clicks are measured by it.
        const auto waitForState = [](const std::function<bool(int)>& wanted) {
            const auto end = std::chrono::steady_clock::now() + 3s;
            while (!wanted(testToneState()))
                if (std::chrono::steady_clock::now() > end) return false;
                else std::this_thread::sleep_for(2ms);
            return true;
        };
        // Every wait below has its limit; whatever happened, the dialog is closed at the end.
        [&] {
            if (!target) return;
            seen->clickable = true;
            // Raised first: the clicks must reach the dialog, whatever window lies over it.
            test::shellOutput("xdotool windowactivate --sync " + target->window + " >/dev/null 2>&1");
            if (!test::waitFor([&] { return pollsLogged(log) > 0; }, 3s)) return void(seen->stoppedAt = "first poll");

            // Long enough for a click that a loaded machine holds up a second or more, then the tone's second.
            JackRecorder recorder(first, 5.0);
            if (!recorder.connected())
                return void(seen->stoppedAt =
                                "jack_rec: " + test::readFile(first.getFullPathName().toStdString() + ".log"));
            click();
            if (!test::waitFor([&] { return state() == TestTone::kPlaying; }, 3s))
                return void(seen->stoppedAt = "first click");
            seen->pollsBefore = pollsLogged(log);
            // No poll while the tone plays: a count read while the state is still not idle was
            // read during the tone.
            int during = seen->pollsBefore;
            const auto end = std::chrono::steady_clock::now() + 3s;
            while (std::chrono::steady_clock::now() < end) {
                const int polls = pollsLogged(log);
                if (state() == TestTone::kIdle) break;
                during = polls;
                std::this_thread::sleep_for(5ms);
            }
            seen->silentDuringTone = state() == TestTone::kIdle && during == seen->pollsBefore;
            seen->resumed = test::waitFor([&] { return pollsLogged(log) > during; }, 3s);
            recorder.finish(8s);

            // jack_rec's seconds run while its connections are looked for (each look a jack_lsp
            // run, slow on a busy machine): four leave the cut time to be recorded.
            JackRecorder cutRecorder(cut, 4.0);
            if (!cutRecorder.connected()) return void(seen->stoppedAt = "second jack_rec");
            click();
            if (!waitForState([](int s) { return s == TestTone::kPlaying; }))
                return void(seen->stoppedAt = "third click");
            const auto pressed = std::chrono::steady_clock::now();
            // What is tested is a time: the second click comes a quarter of a second into the tone.
            std::this_thread::sleep_for(250ms);
            click();
            seen->cutToFading = waitForState([](int s) { return s != TestTone::kPlaying; });
            seen->pressGap = std::chrono::steady_clock::now() - pressed;
            test::waitFor([&] { return state() == TestTone::kIdle; }, 3s);
            cutRecorder.finish(5s);
        }();
        onMessageThread([] {
            if (auto* dialog = findDialog("Audio Settings")) dialog->exitModalState(0);
            return true;
        });
        workerDone = true;
    });
    product.window->showAudioSettings();  // returns when the worker closes the dialog
    // Keeps taking messages until the worker has finished (it may still be waiting for one).
    while (!workerDone) juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    worker.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

    ASSERT_TRUE(seen->clickable) << "no Test button to click";
    SCOPED_TRACE("the worker went on to " + seen->stoppedAt);
    EXPECT_GT(seen->pollsBefore, 0);
    EXPECT_TRUE(seen->silentDuringTone) << "the upkeep polled while the tone played, or the tone did not end";
    EXPECT_TRUE(seen->resumed) << "no poll after the tone";

    // The tone: one second of 440 Hz, peaking at half scale, the same on both ports.
    const Recording tone = readRecording(first);
    const auto recorderSaid = [](const juce::File& f) {
        return test::readFile(f.getFullPathName().toStdString() + ".log");
    };
    SCOPED_TRACE("jack_rec: " + recorderSaid(first) + recorderSaid(cut));
    ASSERT_GT(tone.rate, 0) << "no recording";
    const Sounding s = sounding(tone);
    ASSERT_GE(s.first, 0) << "silence";
    EXPECT_NEAR(20.0 * std::log10(s.peak), -6.02, 0.1);
    EXPECT_LT(s.leftRightDifference, 1e-6f);
    // A tone played longer than a second never passes: dropped periods only shorten the recording.
    EXPECT_LE((s.last - s.first + 1) / tone.rate, 1.025);
    // Its whole second played: the recording's periods cover the tone as made from its first tenth
    // to its last tenth (CI lost eleven of 94 periods on a loaded machine; some may fall at an end).
    const ToneStretches stretches = toneStretches(tone, makeTestTone(tone.rate));
    EXPECT_EQ(stretches.strays, 0) << "periods that are not the tone";
    EXPECT_GT(stretches.found, 0);
    EXPECT_LE(stretches.from, static_cast<long>(tone.rate / 10));
    EXPECT_GE(stretches.to, static_cast<long>(tone.rate - tone.rate / 10));
    const long tenth = static_cast<long>(tone.rate / 10);
    EXPECT_NEAR(frequency(tone, s.first + 2 * tenth, s.first + 7 * tenth), 440.0, 3.0);

    // The cut: it played until the second click and stopped within an eighth of the rest, not
    // faded out to the end: its last samples are still loud.
    ASSERT_TRUE(seen->cutToFading) << "the second click did not cut the tone";
    const Recording cutTone = readRecording(cut);
    ASSERT_GT(cutTone.rate, 0) << "no recording";
    const Sounding c = sounding(cutTone);
    ASSERT_GE(c.first, 0) << "silence";
    const double played = (c.last - c.first + 1) / cutTone.rate;
    const double gap = std::chrono::duration<double>(seen->pressGap).count();
    // Blocks of 512 at 48 kHz, and the clicks' own way through the X server: 60 ms either side.
    // Up to the cut the periods are the tone as made: how far they reach holds whatever periods
    // the recording lost.
    const double reached = toneStretches(cutTone, makeTestTone(cutTone.rate)).to / cutTone.rate;
    EXPECT_GT(std::max(played, reached), gap - 0.06);
    EXPECT_LT(played, gap + (1.0 - gap) / 8 + 0.06) << "the click came " << gap << " s into the tone";
    float tail = 0;
    for (long i = std::max(c.first, c.last - 240); i <= c.last; ++i) tail = std::max(tail, std::fabs(cutTone.left[i]));
    EXPECT_GT(tail, 0.2f) << "faded out rather than cut";
}

}  // namespace
}  // namespace TQ::Host
