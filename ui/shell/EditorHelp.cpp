// The editor's side of the help panel: what the panel asks of the editor (the stored detections,
// the focus, the engine a page's event goes to, the song's text page) and the update's step that
// empties the engine's help inbox into the panel.
#include "engine/core/Engine.h"
#include "engine/core/Live.h"
#include "engine/core/LiveEvent.h"
#include "engine/io/FileBuffer.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/web/HelpLink.h"
#include "ui/shell/PluginEditor.h"
#include "ui/visuals/vision/DetectionOverlay.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace TQ {

namespace {

class EditorHelpOwner : public HelpOwner {
public:
    explicit EditorHelpOwner(PluginEditor& editor) : editor_(editor) {}

    std::uint32_t detectionFrames() override { return editor_.vision().detections().frameCount(); }
    std::uint32_t currentDetectionFrame() override { return editor_.vision().detections().currentFrame(); }
    bool selectDetectionFrame(std::uint32_t number) override { return editor_.selectFrame(number); }
    bool drawDetections(IDrawContext& context, const Rect& area) override {
        const auto& vision = editor_.vision();
        if (vision.detections().frameCount() == 0) return false;
        AI::drawDetectionOverlay(context, area, vision.detections(), vision.stored());
        return true;
    }
    void focusEditor() override {
        if (auto* main = dynamic_cast<X11MainFrame*>(editor_.mainFrame)) main->client().window().focus();
        editor_.focusPatternEditor(false);
    }
    bool sendToEngine(const LiveEvent& event) override {
        // As if it came from the engine's link, but only into this editor's engine.
        return editor_.engine().live().send(event) == Live::kSent;
    }
    void key(const KeyCode& key) override { editor_.handleKey(key); }
    std::string songTextPage() override {
        // The page a song or tutorial brought, read as it is; the help never writes it.
        std::string path;
        if (!getUserDataPath(path, "~tqmotmp.htm")) return {};
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        std::string bytes;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.size() > Web::kMaxPageBytes) bytes.clear();
        return bytes;
    }

private:
    PluginEditor& editor_;
};

}  // namespace

std::unique_ptr<HelpOwner> PluginEditor::makeHelpOwner() { return std::make_unique<EditorHelpOwner>(*this); }

void PluginEditor::updateHelp() {
    auto* main = main_.get();
    HelpRequest request;
    while (engine().takeHelpRequest(request)) {
        if (!main) continue;  // no window to show help in: the request has nothing to act on
        switch (request.kind) {
            case HelpRequest::Kind::show:
                if (request.value == 1) {
                    if (HelpFrame* help = main->ensureHelp()) help->show(true);
                } else if (main->help()) {
                    main->help()->show(false);
                }
                main->layout();
                break;
            case HelpRequest::Kind::videoFrame:
                if (HelpFrame* help = main->help()) {
                    LiveEvent event;
                    event.type = LiveEvent::kVideoFrame;
                    std::memcpy(event.payload, &request.value, sizeof request.value);
                    event.length = sizeof request.value;
                    help->handleEvent(event);
                }
                break;
            case HelpRequest::Kind::focus:
                helpOwner_->focusEditor();
                break;
        }
    }
    if (main) main->pumpHelp();
}

}  // namespace TQ
