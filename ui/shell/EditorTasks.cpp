// What the editor does outside any user command: after the splash, the start argument, the
// periodic tasks of each update, and the files it keeps (recent files, recovery, preferences).
#include "engine/core/Global.h"
#include "ui/shell/Controller.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/support/MessageSink.h"
#include "engine/support/ProgramVersion.h"
#include "engine/model/ModuleDocument.h"
#include "engine/io/ZipEntryList.h"
#include "platform/FileInfo.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/SystemTime.h"
#include "platform/ThemeColours.h"
#include "ui/shell/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace TQ {

namespace {
constexpr double kMaxSavedSpeed = 65535.0;  // the most ticks per row a song file keeps

// Whether the song is still as the engine started it. A new engine plays patterns 0 to 31 in
// order, which the song's own test for an untouched song counts as work: with that list alone the
// song is untouched too, or a song lost by an abnormal end would never be offered again.
bool untouched(const Module& song) {
    if (song.isDefault()) return true;
    if (song.title[0] || song.currentOrder != 0 || song.gain != 1.0f || song.level != 96) return false;
    for (const DUVorudOrderPitch& entry : song.pitchOrders)
        if (entry.isSet()) return false;
    for (int i = 0; i < kOrderEntries; ++i) {
        const DUVorudOrderEntry& entry = song.orders[static_cast<std::size_t>(i)];
        for (int c = 0; c < DUVorudOrderEntry::kColumns; ++c) {
            const std::int32_t wanted = c == 0 && i < Engine::kInitialOrders ? i : DUVorudOrderEntry::kEmpty;
            if (entry.pattern[c] != wanted) return false;
        }
    }
    return song.patterns[0]->isEmpty(false) &&
           std::all_of(song.channels.begin(), song.channels.end(), [](const Channel& c) { return c.isDefault(); });
}
}  // namespace

std::string& sharedStatusText() {
    static std::string text;
    return text;
}

// ---- After the splash

void PluginEditor::afterSplash() {
    Engine& e = engine();
    const bool concert = e.services() && e.services()->concert;
    focusedView = pattern_.get();
    if (pattern_) pattern_->setDirty(true);
    // A song left by an abnormal end is offered first (the own host only: another host keeps its
    // own state).
    std::string recovery;
    if (untouched(*e.module) && ownHost_ && getUserDataPath(recovery, "~recovery.zq") &&
        System::pathError(recovery) == 0 && load(recovery.c_str(), false)) {
        std::remove(recovery.c_str());
        postMessage("File recovered.", kLogMessage, 0.0f);
        return;
    }
    if (!concert && mainFrame) mainFrame->showHelp("res://Welcome.htm", 6);
    if (!ownHost_) return;
    const DUVorudPreferences& p = preferences();
    if (p.fileformat == 1) {
        System::desktop().registerFileAssociation();
    } else if (p.fileformat == 0 && mainFrame) {
        const int answer = mainFrame->messageBox("Associate .ZQ files with Quorvenda?", "File Association",
                                                 MessageBoxType::kYesNo);
        // Closed before the user answered: no answer is kept, the next start asks again.
        if (commandCancelled()) return;
        engine().setFileAssociation(answer == MessageBoxAnswer::kYes ? 1 : 2);
        if (p.fileformat == 1) System::desktop().registerFileAssociation();
    }
}

// ---- The start argument

void PluginEditor::handleStartArgument() {
    auto* plugin = dynamic_cast<DUVorudPlugin*>(&plugin_);
    if (!plugin || !plugin->argumentText()[0]) return;
    const std::string text = plugin->argumentText();
    std::string rest = text;
    if (text.size() >= 8 && strncasecmp(text.c_str(), "-concert", 8) == 0) {
        Engine& e = engine();
        e.enterConcertMode();
        concertController.reset();  // the old window goes before the new one opens
        concertController = std::make_unique<Controller>(*this);
        // The switch and one separator go; what follows is a file to open.
        rest = text.size() > 9 ? text.substr(9) : std::string();
    }
    if (!rest.empty()) load(rest.c_str(), false);
    plugin->clearArgumentText();
}

// ---- Periodic tasks

void PluginEditor::periodicTasks() {
    Engine& e = engine();
    splashTasks();

    if (!e.slots()) return;
    // Following playback: the pattern slot 0 plays and its row (read under the song's lock,
    // which block processing holds while it moves them; a busy lock waits for the next update).
    const TransportMode mode = e.transport().mode();
    if (pattern_ && (mode == TransportMode::song || mode == TransportMode::pattern)) {
        int playing = -1, row = -1;
        {
            MutexLock lock(*e.module, 0);
            if (lock.taken()) {
                playing = (*e.slots())[0].patternNumber();
                row = (*e.slots())[0].rowIndex;
            }
        }
        if (playing >= 0) {
            if (preferences().followpattern || mode == TransportMode::pattern) pattern_->selectPattern(playing, false);
            if (pattern_->shownRow != row) {
                pattern_->shownRow = row;
                pattern_->setCursor({-1, 0, static_cast<std::int16_t>(row), 0});
            }
        }
    }

    runCodeRequests();

    // The status line stays up for its own count of display beats, then the shared text empties.
    // The beats are counted from the clock (at least one per update): an idle that comes only
    // when due keeps a line up as long as one that came on every beat.
    const double now = getTimeSeconds();
    const int beats = lastUpdateAt_ > 0.0 ? std::clamp(static_cast<int>((now - lastUpdateAt_) * 1000.0 / kBusyIdleMs),
                                                       1, Log::kStatusTicks)
                                          : 1;
    lastUpdateAt_ = now;
    if (e.services()) {
        std::string status;
        {
            Log::Reader reader(e.services()->log);
            int left = 0;
            for (int beat = 0; beat < beats; ++beat) left = reader.countDownStatus();
            statusTicksLeft_ = left;
            if (left > 0) status = reader.statusText();
        }
        if (status != lastStatus_) {
            statusHold_ = Log::kStatusTicks;
            lastStatus_ = status;
            sharedStatusText() = status;
            if (pattern_) {
                pattern_->statusText = status;
                pattern_->setDirty(true);
            }
        } else if (statusHold_ > 0) {
            statusHold_ = std::max(0, statusHold_ - beats);
            if (statusHold_ == 0) {
                sharedStatusText().clear();
                if (pattern_) {
                    pattern_->statusText.clear();
                    pattern_->setDirty(true);
                }
            }
        }
    }
    refreshWindows();
}

void PluginEditor::refreshWindows() {
    // The compact toolbar's readouts: redrawn when they changed or its meters move.
    if (!ownHost_ && toolbarPanel_ && toolbar_) {
        ++readoutRefreshes;
        toolbarPanel_->updateReadouts();
        if (toolbarPanel_->isDirty() || toolbarPanel_->isAnimating()) toolbar_->redraw();
    }
    if (main_ && pattern_ && pattern_->isDirty()) main_->client().redraw();
}

// ---- Files

void PluginEditor::loadRecentFiles() {
    std::string path;
    if (!findSettingsFile(path, "Quorvenda.mru")) return;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    recentFiles.clear();
    char line[1024];
    // Four lines at most; an empty or unreadable one still counts.
    for (int i = 0; i < 4; ++i) {
        if (!std::fgets(line, sizeof line, f)) break;
        const std::size_t n = std::strcspn(line, "\r\n");
        const bool whole = line[n] != 0 || std::feof(f);
        line[n] = 0;
        // The rest of an overlong line is not a line of its own.
        if (!whole) {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
        }
        if (line[0]) recentFiles.emplace_back(line);
    }
    std::fclose(f);
}

bool PluginEditor::writeRecentFiles() const {
    std::string path;
    if (!getUserDataPath(path, "Quorvenda.mru")) return false;
    std::string text;
    for (const std::string& entry : recentFiles) text += entry + "\n";
    return static_cast<bool>(System::replaceFile(path, text.data(), text.size()));
}

bool PluginEditor::savePreferences() {
    Engine& e = engine();
    const DUVorudPreferences& p = preferences();
    if (main_ && !ownHost_) {
        const X11::Box b = main_->getBounds();
        e.setWindowPlace(b.left, b.top, b.right, b.bottom);
    }
    e.setPreferencesVersion(getProgramVersion());
    const Module& song = *e.module;
    // Whole numbers, with a little room so that 137.9999 is taken as the 138 it stands for, and
    // within what playback and song files take: a song's tempo or speed set by code may be
    // anything (not a number keeps the stored one).
    auto whole = [](double stored, double from, double most) {
        return std::isnan(from) ? stored : std::floor(std::clamp(from + 0.0001, 1.0, most));
    };
    e.setNewSongDefaults(whole(p.defaultTempo, song.tempo, PlaybackSlot::kMaxTempo),
                         whole(p.defaultSpeed, song.speed, kMaxSavedSpeed), song.rowsPerQuarter,
                         song.speedMode ? 1 : 0);
    e.setFolders(projectFolder, sampleFolder, instrumentFolder);
    return savePreferencesFile(p, preferencesScheme());
}

bool PluginEditor::writeRecovery() {
    if (unpackedRecovery_) return false;
    std::string path;
    if (!getUserDataPath(path, "~recovery.xml")) return false;
    Module& song = *engine().module;
    // The audio thread waits only briefly for the song: it is held just for the copy in memory,
    // never while the disk is written and synced.
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&bytes, &size);
    if (!memory) return false;
    bool written = false;
    {
        MutexLock lock(song, 1000);
        written = lock.taken() && ModuleDocument::writeXml(song, memory, nullptr, 1);
    }
    written = std::fclose(memory) == 0 && written;
    // Through a temporary file: a crash in the middle of a write leaves the last whole copy.
    written = written && static_cast<bool>(System::replaceFile(path, bytes, size));
    std::free(bytes);
    wroteRecovery_ = wroteRecovery_ || written;
    return written;
}

bool PluginEditor::packRecovery() {
    std::string xml, archive;
    if (!getUserDataPath(xml, "~recovery.xml") || !getUserDataPath(archive, "~recovery.zq")) return false;
    if (System::pathError(xml) != 0) return false;
    // A new archive holding the newest song alone: an older one may be left from an earlier end.
    // It is built in a folder of this process only (mkdtemp, mode 0700), so nothing else can
    // place a file or link at its name, and renamed over the old one when whole.
    const std::string folder = System::folderOf(archive);
    std::string scratch = System::processScratchPattern(folder, "~recovery.zq");
    if (!System::makePrivateFolder(scratch)) return false;
    const std::string built = scratch + "/Module.zq";
    const bool packed =
        addFileToZip(xml.c_str(), built.c_str(), "Module.xml") == 1 && System::replaceFileByMoving(archive, built);
    deleteFile(built.c_str());
    System::removeFolder(scratch);
    if (!packed) return false;
    // Only now that the archive holds the song may its loose copy go.
    std::remove(xml.c_str());
    return true;
}

}  // namespace TQ
