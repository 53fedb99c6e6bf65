/*
 * Fills the engine's preferences from a settings file and lets callers change them field by field.
 * The setters act on the copy in memory only and write no file. Loading again can therefore
 * replace what they set.
 */
#include "engine/core/Engine.h"
#include "engine/io/FileBuffer.h"
#include "platform/Folders.h"

#include <cstring>

namespace TQ {

// The scheme gets its defaults before the file is looked for, so it is filled even when the result
// is false. In that case `preferences_` is left as it was. A null scheme skips the defaults.
bool Engine::loadPreferences(PreferencesScheme* scheme) {
    if (scheme) scheme->loadDefaults();
    std::string path;
    if (!findSettingsFile(path, "Quorvenda.ini")) return false;
    FileBuffer file;
    if (!file.load(path.c_str())) return false;
    readPreferencesDocument(file, preferences_, scheme);
    return true;
}

void Engine::setWindowPlace(int left, int top, int right, int bottom) {
    preferences_.positionx1 = left;
    preferences_.positiony1 = top;
    preferences_.positionx2 = right;
    preferences_.positiony2 = bottom;
}

void Engine::setKeyboardMode(int mode) { preferences_.keyboardmode = static_cast<std::uint8_t>(mode); }

void Engine::setAlwaysOnTop(bool onTop) { preferences_.alwaysontop = onTop; }

void Engine::setFollowPattern(bool follow) { preferences_.followpattern = follow; }

void Engine::setShowDependencies(bool show) { preferences_.showdependencies = show; }

void Engine::setFileAssociation(int answer) { preferences_.fileformat = answer; }

void Engine::setNewSongDefaults(double tempo, double speed, int rowsPerBeat, int timingMode) {
    preferences_.defaultTempo = tempo;
    preferences_.defaultSpeed = speed;
    preferences_.defaultRowsPerBeat = rowsPerBeat;
    preferences_.timingmode = static_cast<std::uint8_t>(timingMode);
}

void Engine::setPreferencesVersion(double version) { preferences_.version = version; }

void Engine::setFolders(const char* project, const char* sample, const char* instrument) {
    // A path is copied with its closing zero only if it fits whole. A longer one leaves the old
    // folder in place, since a cut path would name a different one.
    auto keep = [](char(&to)[DUVorudPreferences::kPathSize], const char* from) {
        const std::size_t n = std::strlen(from);
        if (n < sizeof to) std::memcpy(to, from, n + 1);
    };
    keep(preferences_.samplepath, sample);
    keep(preferences_.instrumentpath, instrument);
    keep(preferences_.projectpath, project);
}

void Engine::setMidiInputMode(int mode) { preferences_.midiinmode = mode; }

void Engine::setMidiDelay(int delayMs) { preferences_.mididelay = delayMs; }

}  // namespace TQ
