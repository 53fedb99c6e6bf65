// Tutorials and examples from the library's resources, and the object detections an archive
// may carry for the help frame.
#include "engine/support/MessageSink.h"
#include "engine/model/ResourceBuffer.h"
#include "engine/model/SongArchive.h"
#include "engine/io/ZipEntryList.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "ui/shell/PluginEditor.h"
#include "ui/visuals/vision/ObjectDetections.h"

#include <cstdio>

namespace TQ {

namespace {

// With a start position of 0, rfind can match only at the very beginning: "Exercise 2" passes for
// "Exercise", "My Exercise" does not. The test is case-sensitive.
bool startsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

// Shows the tutorial text page written into the user folder; false when there is none.
bool showTutorialText(VSTMainFrame* frame) {
    std::string page;
    // True means the page exists, even with no frame to show it in, so loadTutorial returns early
    // in that case too.
    if (!getUserDataPath(page, "~tqmotmp.htm") || System::pathError(page) != 0) return false;
    if (frame) frame->showHelp(page.c_str(), 0);
    return true;
}

}  // namespace

// One static shared by all editors in the process; loadTutorial sets it only for a tutorial that
// has text.
PluginEditor::Tutorial& PluginEditor::lastTutorial() {
    static Tutorial last;
    return last;
}

namespace {

// A stored detections entry into the editor's detections: true when it was read whole. A damaged
// one leaves none, so nothing is drawn or fed.
bool readEntry(ObjectDetections& detections, int extracted, const FileBuffer& entry) {
    // A result of zero or less counts as nothing extracted, and the entry is then not parsed.
    if (extracted <= 0 || !detections.load(entry)) return false;
    postMessage("Object detections loaded successfully.", kLogMessage, 0.0f);
    return true;
}

}  // namespace

void PluginEditor::loadDetections(const FileBuffer* archive) {
    std::string scratch;
    if (getUserDataPath(scratch, "~tqmotmp.obj")) std::remove(scratch.c_str());
    ObjectDetections& detections = vision_->detections();
    detections.clear();
    FileBuffer entry;
    // The extraction runs while the arguments are evaluated, and entry is passed by reference, so
    // readEntry sees it already filled. A null archive stops at the && and leaves detectionsShown
    // false.
    detectionsShown = archive && readEntry(detections, archive->extractZipEntry(entry, "video.obj"), entry);
}

void PluginEditor::loadDetections(const std::string& path, bool isArchive) {
    ObjectDetections& detections = vision_->detections();
    detections.clear();
    FileBuffer entry;
    detectionsShown = isArchive && readEntry(detections, extractZipEntry(path.c_str(), entry, "video.obj"), entry);
}

void PluginEditor::loadTutorial(const Tutorial& tutorial) {
    // The page already showing is only shown again.
    if (tutorial == lastTutorial() && showTutorialText(mainFrame)) return;
    const bool exercise = startsWith(tutorial.name, "Exercise");
    const bool interactive = tutorial.kind == 0 || startsWith(tutorial.name, "Tutorial") || exercise;
    // Any answer but kYes leaves the song alone and goes on to the text page.
    const int answer =
        interactive
            ? ask("Loading the interactive version will clear the current music. (Selecting \"No\" will just show "
                  "the tutorial text.)",
                  "Load interactive tutorial...? ", MessageBoxType::kYesNo)
            : ask("This will clear all music data in the pattern. Are you sure?", "Load example...",
                  MessageBoxType::kYesNo);
    FileBuffer archive;
    const bool found = tutorial.kind == 0 ? ResourceBuffer::load(archive, tutorial.number, "TUTORIAL")
                                          : ResourceBuffer::load(archive, tutorial.name, "TUTORIAL");
    const bool hasText = found && (interactive || archive.zipEntrySize("readme.htm") != 0);
    Engine& e = engine();
    std::string page;
    if (answer == MessageBoxAnswer::kYes) {
        e.panic();
        // Held to the end of this branch, so the load and the instrument selection happen under
        // it. A timeout returns with playback already stopped by panic, but with the song path,
        // detections and last tutorial unchanged.
        MutexLock lock(*e.module, 1000);
        if (!lock.taken()) {
            postMessage("ERROR: Song in use - stop playback before loading a new file.", kLogMessage, 1.0f);
            return;
        }
        e.setSongPath({});  // Save/Update asks for a name
        if (found && loadSongArchive(e, archive) != kLoadFailed) {
            e.applyLoadedSong();
            const int piano = e.module->instruments.findByLabel("Pn");
            // The label search counts from 0 and the selection from 1: index 0 is passed as 1.
            if (piano >= 0) selectInstrument(piano + 1, false);
            if (patternEditor) {
                patternEditor->songChanged();
                patternEditor->markDirty(true, -1);
            }
        } else {
            postMessage("Loading... failed.", kStatusMessage, -1.0f);
        }
    } else if (hasText && getUserDataPath(page, "~tqmotmp.htm")) {
        // The old page goes first: if the archive has no readme.htm, showTutorialText must find
        // nothing rather than the previous tutorial's text.
        std::remove(page.c_str());
        FileBuffer readme;
        if (archive.extractZipEntry(readme, "readme.htm") > 0) readme.save(page.c_str());
    }
    // Runs after either answer, and a tutorial that was not found passes null, which clears the
    // detections of the one before.
    loadDetections(found ? &archive : nullptr);
    if (hasText) {
        lastTutorial() = tutorial;
        showTutorialText(mainFrame);
    }
}

}  // namespace TQ
