/*
 * Turns the user's settings into a preferences element and back, and saves them to disk. Reading
 * starts from the defaults and then overlays the attributes the element holds, checking or
 * narrowing some values on the way, so a sparse or damaged file still gives a full record. Writing
 * builds one attribute array and prints it as a single empty element, leaving out a few values
 * that reading restores by itself. An optional scheme object shares the document: it is written
 * after the preferences and read with the version they carried. Save results are posted as
 * messages as well as returned.
 */
#include "engine/core/Preferences.h"

#include "engine/core/PlaybackSlot.h"
#include "engine/support/MessageSink.h"
#include "engine/support/ProgramVersion.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "platform/Files.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace TQ {

namespace {

// Far above any release (major + minor/100 + build/10^4) and short when printed.
constexpr double kMaxVersion = 99999.0;

// A null text gives an empty string, and a long one is cut to capacity - 1 characters plus the
// terminator. The source must not overlap the target, since snprintf does not allow it.
void copyText(char* out, std::size_t capacity, const char* text) {
    std::snprintf(out, capacity, "%s", text ? text : "");
}

// The folder new file dialogs open in: where the process was started, ending in a separator.
void currentFolder(char* out, std::size_t capacity) {
    // Emptied first, so that both early returns leave a valid empty string; the capacity must be
    // at least 1.
    out[0] = 0;
    std::string here = System::workingFolder();
    if (here.empty()) return;
    // The root folder already ends in a separator and gets no second one. "/home/a" becomes
    // "/home/a/", 8 characters, and so needs a capacity of 9.
    if (here.back() != '/') here += '/';
    // A cut path would name another folder: a folder too long for the record gives none.
    if (here.size() + 1 > capacity) return;
    std::memcpy(out, here.data(), here.size());
    // The copy above takes the characters without their terminator, so it is added here.
    out[here.size()] = 0;
}

// Prints fixed notation with six decimals, so 120.0 is stored as "120.000000". This form has no
// exponent: a huge value would give a long run of digits, cut at the attribute's size.
XmlAttribute& doubleAttribute(XmlAttribute& record, const char* name, double value) {
    char text[XmlAttribute::kValueSize];
    std::snprintf(text, sizeof text, "%f", value);
    record.set(name, text, true);
    return record;
}

// A flag or small integer kept in one byte, as the file's integer says.
template <typename T>
void readByte(const XmlElement& e, const char* name, T& out) {
    // Only the low eight bits survive: 300 becomes 44. A failed read leaves the field as it was,
    // which in read() means its default.
    std::int32_t v = 0;
    if (e.readInt(name, v)) out = static_cast<T>(static_cast<std::uint8_t>(v));
}

// Any nonzero byte counts as true; a failed read keeps the current value.
void readFlag(const XmlElement& e, const char* name, bool& out) {
    std::uint8_t v = 0;
    if (e.getBool(name, v)) out = v != 0;
}

}  // namespace

// Gives each setting written by write() a starting value. A changed default here also affects the
// attributes that write() omits, because a file without them takes the value from here.
void DUVorudPreferences::setDefaults() {
    version = getProgramVersion();
    mididelay = -1;
    copyText(midisyncoutput, sizeof midisyncoutput, "(Plugin Host)");
    midisynctype = midiinmode = fileformat = theme = 0;
    disablemidi = alwaysontop = followpattern = showguide = false;
    keyboardmode = 1;
    linkwindows = mergewithhost = showhelp = showdependencies = true;
    graphicspriority = 1;
    currentFolder(projectpath, sizeof projectpath);
    // Must follow the project path, which is worked out once and shared. If that came out empty,
    // all three paths are empty.
    copyText(samplepath, sizeof samplepath, projectpath);
    copyText(instrumentpath, sizeof instrumentpath, projectpath);
    positionx1 = positiony1 = positionx2 = positiony2 = 0;
    windowstate = 1;
    username[0] = 0;
    copyText(font.face, sizeof font.face, "Quorvenda");
    font.size = 16;
    font.style = 0;
    font.width = 0;
    timingmode = 0;
    defaultTempo = 120.0;
    defaultSpeed = 6.0;
    defaultRowsPerBeat = 4;
    interpolation = 1;
}

// Discards whatever the record held before, so nothing from an earlier read survives. Missing
// attributes are no error, and the result is true in all cases.
bool DUVorudPreferences::read(const XmlElement& e) {
    setDefaults();
    // Only compared against and written back: a number past any real version is taken as the
    // largest one, so that the file written later stays short.
    if (e.getDouble("version", version)) version = std::isfinite(version) ? std::clamp(version, 0.0, kMaxVersion) : 0.0;
    readByte(e, "graphicspriority", graphicspriority);
    readFlag(e, "followpattern", followpattern);
    readFlag(e, "showguide", showguide);
    readFlag(e, "showhelp", showhelp);
    // Note entry knows three modes; another number would leave it in none.
    std::int32_t mode = 0;
    if (e.readInt("midiinmode", mode) && mode >= 0 && mode <= 2) midiinmode = mode;
    e.readInt("mididelay", mididelay);
    // An older spelling of the host entry is replaced by the one setDefaults() uses, so the rest
    // of the program meets a single name.
    if (e.getString("midisyncoutput", midisyncoutput) && std::strcmp(midisyncoutput, "(VST Host)") == 0)
        copyText(midisyncoutput, sizeof midisyncoutput, "(Plugin Host)");
    e.readInt("midisynctype", midisynctype);
    readFlag(e, "disablemidi", disablemidi);
    e.getString("projectpath", projectpath);
    e.getString("instrumentpath", instrumentpath);
    e.getString("samplepath", samplepath);
    readByte(e, "timingmode", timingmode);
    // New songs and playback slots are made from these: a tempo, speed or row count they cannot
    // run at (an unparsable number reads as 0) keeps the default.
    double tempo = 0.0;
    // Not-a-number fails the first comparison and infinity the second, so both keep the default as
    // well.
    if (e.getDouble("defaulttempo", tempo) && tempo > 0.0 && tempo <= PlaybackSlot::kMaxTempo) defaultTempo = tempo;
    std::int32_t count = 0;
    if (e.readInt("defaultresolution", count) && count > 0) defaultSpeed = count;
    // The variable may still hold the resolution read above; testing the read's result first keeps
    // that number from passing as a row count.
    if (e.readInt("defaultrowsperbeat", count) && count > 0) defaultRowsPerBeat = count;
    readByte(e, "keyboardmode", keyboardmode);
    readFlag(e, "alwaysontop", alwaysontop);
    readFlag(e, "linkwindows", linkwindows);
    readFlag(e, "mergewithhost", mergewithhost);
    std::int32_t size = 0;
    // A size outside the limits is dropped, not clamped: the font stays at 16.
    if (e.readInt("fontsize", size) && size >= kMinFontSize && size <= kMaxFontSize) font.size = size;
    e.readInt("positionx1", positionx1);
    e.readInt("positiony1", positiony1);
    e.readInt("positionx2", positionx2);
    e.readInt("positiony2", positiony2);
    e.readInt("fileformat", fileformat);
    // The name is also accepted under a second attribute, tried only when the first is absent.
    // Since write() emits just the first, a saved file moves over to it.
    if (!e.getString("username", username)) e.getString("emailaddress", username);
    e.readInt("windowstate", windowstate);
    readFlag(e, "showdependencies", showdependencies);
    e.readInt("interpolation", interpolation);
    return true;
}

bool DUVorudPreferences::write(std::FILE* file) const {
    // Exactly the largest count: 30 attributes that are always written and 4 conditional ones.
    // Another attribute needs a larger array, as nothing checks the index.
    XmlAttribute a[34];
    int n = 0;
    doubleAttribute(a[n++], "version", version);
    makeIntAttribute(a[n++], "graphicspriority", graphicspriority, true);
    makeIntAttribute(a[n++], "followpattern", followpattern, true);
    makeIntAttribute(a[n++], "showguide", showguide, true);
    makeIntAttribute(a[n++], "showhelp", showhelp, true);
    makeIntAttribute(a[n++], "midiinmode", midiinmode, true);
    makeIntAttribute(a[n++], "mididelay", mididelay, true);
    makeTextAttribute(a[n++], "midisyncoutput", midisyncoutput, true);
    makeIntAttribute(a[n++], "midisynctype", midisynctype, true);
    makeIntAttribute(a[n++], "disablemidi", disablemidi, true);
    makeTextAttribute(a[n++], "projectpath", projectpath, true);
    makeTextAttribute(a[n++], "instrumentpath", instrumentpath, true);
    makeTextAttribute(a[n++], "samplepath", samplepath, true);
    makeIntAttribute(a[n++], "timingmode", timingmode, true);
    doubleAttribute(a[n++], "defaulttempo", defaultTempo);
    // The file keeps whole numbers here, matching the integer read: a speed of 6.5 would be stored
    // as 6.
    makeIntAttribute(a[n++], "defaultresolution", static_cast<int>(defaultSpeed), true);
    makeIntAttribute(a[n++], "defaultrowsperbeat", defaultRowsPerBeat, true);
    makeIntAttribute(a[n++], "keyboardmode", keyboardmode, true);
    makeIntAttribute(a[n++], "alwaysontop", alwaysontop, true);
    makeIntAttribute(a[n++], "linkwindows", linkwindows, true);
    makeIntAttribute(a[n++], "mergewithhost", mergewithhost, true);
    makeTextAttribute(a[n++], "fontname", font.face, true);
    makeIntAttribute(a[n++], "fontsize", font.size, true);
    // Only the lowest style bit matters here: set gives 700 (bold), clear gives 400 (normal).
    makeIntAttribute(a[n++], "fontweight", (font.style & 1) ? 700 : 400, true);
    if (font.width != 0) makeIntAttribute(a[n++], "fontwidth", font.width, true);
    makeIntAttribute(a[n++], "positionx1", positionx1, true);
    makeIntAttribute(a[n++], "positiony1", positiony1, true);
    makeIntAttribute(a[n++], "positionx2", positionx2, true);
    makeIntAttribute(a[n++], "positiony2", positiony2, true);
    makeIntAttribute(a[n++], "fileformat", fileformat, true);
    if (username[0]) makeTextAttribute(a[n++], "username", username, true);
    makeIntAttribute(a[n++], "windowstate", windowstate, true);
    // Written only when off; a file without it reads back as on, through setDefaults(). The
    // interpolation below works the same way around its default of 1.
    if (!showdependencies) makeIntAttribute(a[n++], "showdependencies", 0, true);
    if (interpolation != 1) makeIntAttribute(a[n++], "interpolation", interpolation, true);
    XmlElement("preferences", XmlKind::Empty, a, n).write(file, true, true);
    // The stream's error flag stays set once raised, so one test at the end covers all the writes
    // before it.
    return std::ferror(file) == 0;
}

// Without a preferences element the record is left untouched. The scheme gets the version known at
// that moment, so the preferences must come first in the document, as the save function writes
// them.
void readPreferencesDocument(FileBuffer& document, DUVorudPreferences& preferences, PreferencesScheme* scheme) {
    XmlElement e;
    while (document.nextElement(e)) {
        // A closing tag can carry the same name as its opening one; skipping it prevents a second
        // read that would reset the record to defaults.
        if (e.isClose()) continue;
        if (std::strcmp(e.tag, "preferences") == 0) preferences.read(e);
        else if (scheme && std::strcmp(e.tag, "scheme") == 0) scheme->readScheme(document, e, preferences.version);
    }
}

bool savePreferencesFileAt(const std::string& path, const DUVorudPreferences& preferences, PreferencesScheme* scheme) {
    // The scheme is written only if the preferences succeeded, and a failure of either makes the
    // callback report false.
    const System::ReplaceOutcome outcome = System::replaceFileWithStream(path, [&](std::FILE* f) {
        return preferences.write(f) && (!scheme || scheme->writeScheme(f));
    });
    if (!outcome) {
        char line[512];
        // An error number of 0 has no system text to show, so a general reason takes its place. A
        // very long path is cut to fit the line.
        std::snprintf(line, sizeof line, "ERROR: Could not save preferences to \"%s\" (%s).", path.c_str(),
                      outcome.error ? std::strerror(outcome.error) : "write failed");
        postMessage(line, 1, 0.0f);
        return false;
    }
    postMessage("Preferences saved as default.", 1, 0.0f);
    return true;
}

// Finds the file in the user's data folder; if no path can be had, it reports that and stops
// before any file is opened.
bool savePreferencesFile(const DUVorudPreferences& preferences, PreferencesScheme* scheme) {
    std::string path;
    if (!getUserDataPath(path, "Quorvenda.ini")) {
        postMessage("ERROR: Error saving preferences (Could not access preferences folder).", 1, 0.0f);
        return false;
    }
    return savePreferencesFileAt(path, preferences, scheme);
}

}  // namespace TQ
