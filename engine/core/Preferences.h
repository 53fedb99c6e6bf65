// The user's preferences record: defaults, the `preferences` element of "Quorvenda.ini" (read
// and written in the system's XML dialect) and the checked save of the whole file.
//
// One record lives in the engine for the engine's life. It is read and changed on the
// user-interface thread and at engine construction; the audio and MIDI threads read only plain
// integers (`midiinmode`, `mididelay`).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace TQ {

struct FileBuffer;
struct XmlElement;

/// The pattern grid's font as the preferences keep it (the drawing layer's font record has the
/// same fields; the engine does not link the drawing layer).
struct PreferencesFont {
    char face[32] = {};
    std::int32_t size = 0;
    std::int32_t style = 0;  // bit 1: bold
    std::int32_t width = 0;  // -1: automatic
    std::int32_t dpi = 96;
};

/// A polymorphic base of the editor's records.
class DUVorudObject {
public:
    virtual ~DUVorudObject() = default;
};

class DUVorudPreferences : public DUVorudObject {
public:
    static constexpr std::size_t kTextSize = 256;
    static constexpr std::size_t kPathSize = 260;
    /// The font sizes the grid's zoom can show; a stored size outside keeps the default.
    static constexpr int kMinFontSize = 6, kMaxFontSize = 32;

    DUVorudPreferences() { setDefaults(); }

    /// Every field of the defaults table (the font's dpi is left as it is).
    void setDefaults();
    /// setDefaults, then the attributes the element holds. A value the record's users cannot
    /// take (a count or size not above 0, a tempo that is not a positive finite number,
    /// `midiinmode` outside 0 to 2, a font size outside the zoom's range) keeps its default.
    /// Always true.
    bool read(const XmlElement& element);
    /// Writes one `preferences` element; false when the stream reports an error.
    bool write(std::FILE* file) const;

    std::int32_t mididelay = -1;  // -1: one block
    char midisyncoutput[kTextSize] = {};
    std::int32_t midisynctype = 0;
    bool disablemidi = false;  // the engine opens no MIDI devices
    std::uint8_t keyboardmode = 1;  // 1: manual key mode (the editor's own key filter)
    bool alwaysontop = false;
    bool linkwindows = true;
    bool mergewithhost = true;
    std::uint8_t graphicspriority = 1;
    bool followpattern = false;
    bool showguide = false;
    bool showhelp = true;
    char projectpath[kPathSize] = {};
    char samplepath[kPathSize] = {};
    char instrumentpath[kPathSize] = {};
    std::int32_t midiinmode = 0;  // 0 virtual piano, 1 MIDI input, 2 alphanumeric
    std::int32_t fileformat = 0;  // .zq association: 0 not asked, 1 associated, 2 declined
    std::int32_t positionx1 = 0, positiony1 = 0, positionx2 = 0, positiony2 = 0;
    std::int32_t windowstate = 1;  // show command of the main window in other hosts (1 normal)
    char username[kTextSize] = {};
    PreferencesFont font;
    std::uint8_t timingmode = 0;
    // `defaulttempo`, `defaultresolution` and `defaultrowsperbeat` in the file.
    double defaultTempo = 120.0;
    double defaultSpeed = 6.0;
    std::int32_t defaultRowsPerBeat = 4;
    std::int32_t interpolation = 1;  // carried for the file only
    std::int32_t theme = 0;          // 0 dark, 1 light; never stored
    bool showdependencies = true;
    double version = 0.0;

    /// The engine's own choice of sample mixer (it selects mode 1 at start); not stored.
    std::int32_t sampleMixerMode = 0;
};

/// What the preferences file's reader hands to the keyboard scheme (the editor's command tree).
class PreferencesScheme {
public:
    virtual ~PreferencesScheme() = default;
    /// Before reading: the default commands and shortcuts.
    virtual void loadDefaults() = 0;
    /// A `scheme` element just read from `reader`, which stands after it; then the upgrade for
    /// the version the file's `preferences` element gave.
    virtual void readScheme(FileBuffer& reader, const XmlElement& element, double version) = 0;
    /// Writes the `scheme` element; false on a stream error.
    virtual bool writeScheme(std::FILE* file) = 0;
};

/// Reads a preferences document: each `preferences` element into the record (from its defaults),
/// each `scheme` element to the scheme when one is given. Stops at the first element that cannot
/// be read; what was read before stays.
void readPreferencesDocument(FileBuffer& document, DUVorudPreferences& preferences, PreferencesScheme* scheme);

/// Writes "Quorvenda.ini" in the user data folder anew: the `preferences` element, then the
/// scheme's element when one is given, to a temporary file renamed over the old one after a
/// checked write. Reports "Preferences saved as default." only then; otherwise an "ERROR: " line
/// saying why, and the old file stays. User-interface thread.
bool savePreferencesFile(const DUVorudPreferences& preferences, PreferencesScheme* scheme);

/// The same into the file at `path` (tests and tools).
bool savePreferencesFileAt(const std::string& path, const DUVorudPreferences& preferences, PreferencesScheme* scheme);

}  // namespace TQ
