#include "engine/core/Engine.h"
#include "engine/io/FileBuffer.h"
#include "platform/Folders.h"

namespace TQ {

bool Engine::loadPreferences(PreferencesScheme* scheme) {
    if (scheme) scheme->loadDefaults();
    std::string path;
    if (!findSettingsFile(path, "Quorvenda.ini")) return false;
    FileBuffer file;
    if (!file.load(path.c_str())) return false;
    readPreferencesDocument(file, preferences, scheme);
    return true;
}

}  // namespace TQ
