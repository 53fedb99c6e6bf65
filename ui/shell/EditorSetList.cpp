// Performing the set list: each step of its timed run becomes what the audience sees and hears
// (the title card, the song loaded and played, the commands that fall due).
#include "engine/support/MessageSink.h"
#include "platform/SystemTime.h"
#include "ui/shell/PluginEditor.h"

namespace TQ {

namespace {

// Cards and songs go into the editor's set list; every change holds its lock, as the video
// worker steps the list on its own thread.
class EditorSetListControl final : public SetListSeam {
public:
    explicit EditorSetListControl(PluginEditor& editor) : editor_(editor) {}
    bool hasItems() const override {
        std::lock_guard<std::mutex> lock(editor_.setListLock);
        return !editor_.setList.entries.empty();
    }
    void next() override {
        std::lock_guard<std::mutex> lock(editor_.setListLock);
        editor_.setList.next();
    }
    void clear() override {
        std::lock_guard<std::mutex> lock(editor_.setListLock);
        editor_.setList.clear();
    }
    void step() override { editor_.stepSetList(); }
    bool playCards(const TitleCard& first, const TitleCard& second) override {
        std::lock_guard<std::mutex> lock(editor_.setListLock);
        editor_.setList.clear();
        for (const TitleCard* card : {&first, &second}) {
            PlaylistDocument::Entry entry;
            entry.file = card->file;
            entry.caption = card->caption;
            entry.tagline = card->tagline;
            entry.colour = static_cast<std::int32_t>(card->colour);
            entry.flags = card->flags;
            editor_.setList.entries.push_back(std::move(entry));
        }
        editor_.setList.restart(0);
        return true;
    }

private:
    PluginEditor& editor_;
};

}  // namespace

std::unique_ptr<SetListSeam> makeSetListControl(PluginEditor& editor) {
    return std::make_unique<EditorSetListControl>(editor);
}

double PluginEditor::setListTime() const { return setListClock ? setListClock() : getTimeSeconds(); }

void PluginEditor::stepSetList(bool picture) {
    Engine& e = engine();
    // What the step decided is copied out: loading a song or a command may change the list.
    PlaylistDocument::Message m = PlaylistDocument::kNone;
    PlaylistDocument::Entry entry;
    bool hasEntry = false;
    std::int32_t index = -1;
    std::string path;
    std::vector<std::string> commands;
    {
        std::lock_guard<std::mutex> lock(setListLock);
        if (setList.entries.empty()) return;
        std::vector<const PlaylistDocument::Action*> due;
        // While video is captured each step is one picture, whichever thread steps.
        m = setList.step(setListTime(), picture || e.captureMode() == 3, due);
        for (const auto* a : due) commands.push_back(a->text);
        if (const PlaylistDocument::Entry* current = setList.currentEntry()) {
            entry.file = current->file;
            entry.caption = current->caption;
            entry.tagline = current->tagline;
            entry.colour = current->colour;
            entry.flags = current->flags;
            hasEntry = true;
        }
        index = setList.current;
        path = setList.loadPath();
    }
    const std::int32_t flags = hasEntry ? entry.flags : 4;
    switch (m) {
        case PlaylistDocument::kPlay:
            if (hasEntry && !(flags & PlaylistDocument::kEarlyStart)) playFrom(-1, 0);
            break;
        case PlaylistDocument::kCard: {
            DUVorudSplashUI2& card = splash();
            if (hasEntry && (flags & PlaylistDocument::kIntro)) {
                // The video's credits.
                card.setFlags(flags);
                card.restart();
                card.setVisible(true, false);
                if (!entry.file.empty() && (flags & PlaylistDocument::kEarlyStart)) playFrom(-1, 0);
                break;
            }
            std::string caption = entry.caption, tagline = entry.tagline;
            if (flags & PlaylistDocument::kClosingCard) {
                caption = "Quorvenda";
                tagline = "NOTES | CODE | MUSIC";
            }
            // An item without a caption or tagline keeps the one shown before.
            if (!caption.empty()) card.setCaption(caption.c_str(), 1, 0xFFFFFFFF, 0);
            if (!tagline.empty()) card.setText(tagline.c_str());
            card.setFlags(flags & ~PlaylistDocument::kIntro);
            if (entry.colour >= 0 && entry.colour < 8) card.setColour(PlaylistDocument::kCardColours[entry.colour]);
            if (index == 0) card.restart();
            card.setVisible(true, false);
            if (!entry.file.empty() && (flags & PlaylistDocument::kEarlyStart)) playFrom(-1, 0);
            break;
        }
        case PlaylistDocument::kCardEnds:
            splash().setVisible(false, false);
            break;
        case PlaylistDocument::kPlaying:
            if (!e.isPlaying()) {
                std::lock_guard<std::mutex> lock(setListLock);
                setList.next();
            }
            break;
        case PlaylistDocument::kNoSong:
            // Past the last song this repeats on every step until the user's Stop empties the
            // list: the performance holds on its closing card instead of playing on.
            if (!(flags & PlaylistDocument::kEarlyStart)) e.stop();
            break;
        case PlaylistDocument::kLoad:
            if (path.empty() || path[0] == '*') break;
            if (load(path.c_str(), true)) {
                engine().setShowDependencies(true);
                engine().setFollowPattern(true);
            } else {
                postMessage("ERROR: Loading '" + path + "' failed.", kLogMessage, 1.0f);
                std::lock_guard<std::mutex> lock(setListLock);
                setList.clear();
            }
            break;
        case PlaylistDocument::kNone:
            break;
    }
    // A set list is a file from anywhere, like a song: its commands pass the same gate.
    for (const std::string& name : commands) commandFromCode(name);
}

}  // namespace TQ
