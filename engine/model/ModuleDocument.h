// The song document `Module.xml`: one `module` element with everything of a Module but the
// audio of its samples, then (in song archives) the `guitars` element. The song archive writes
// and reads it; the recovery file "~recovery.xml" is the same document without the guitars.
//
// The element and attribute names, their order, the defaults that leave an attribute out and
// the number formats are fixed: files from older writers must load, and files written here must
// load in every reader of the format.
#pragma once

#include "engine/model/GuitarRecord.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace TQ {

class DUVorudSample;
class Module;
class Pattern;
class ModulePattern;
struct FileBuffer;
struct OutputBus;
struct XmlElement;

/// Flags of the document writer; they are passed on to the instrument writer as well.
namespace DocumentFlags {
inline constexpr int kSampleElements = 0x10;   // `sample` elements for the samples not at defaults
inline constexpr int kCollectSamples = 0x20;   // the audio of '$' instruments into the archive
inline constexpr int kSongSamples = 0x40;      // song forms: `sample` elements for the song's own samples
inline constexpr int kUsedInstruments = 0x7D;  // all of these bits: only the instruments in use
inline constexpr int kSongArchive = 0x61;
inline constexpr int kRecovery = 0x01;
}  // namespace DocumentFlags

/// Where the writer copies the audio of the samples it collects (flag kCollectSamples): the
/// song archive being built, which implements it.
class CollectedSampleStore {
public:
    virtual ~CollectedSampleStore() = default;
    /// The archive already holds an entry of that name.
    virtual bool hasEntry(const std::string& name) = 0;
    /// Stores sample `number`'s audio under its file name; false when it could not.
    virtual bool store(int number, const DUVorudSample& sample) = 0;
};

namespace ModuleDocument {

/// The version a document written now records: the version the plug-in publishes, or this
/// build's own version when there is no plug-in (tools, tests, embedding), never 0: a document
/// recording 0 would be converted as a very old one when read back.
double writerVersion();

/// Writes the `module` element (everything up to its closing tag). The module's version
/// becomes writerVersion(), its edition 0 and its bus name is cut to 13 characters. False when
/// a sample could not be stored (the document is then incomplete): with kCollectSamples every
/// collected sample goes to `store` (none given: false when there is something to store).
/// With kSongSamples (part of both archive forms) and not the used-instruments form, every sample
/// not at its defaults that no '$' instrument plays gets its `sample` element, so that imported
/// songs keep their samples; with `archivePath` its audio is stored there as well.
bool writeXml(Module& module, std::FILE* file, const char* archivePath, int flags,
              CollectedSampleStore* store = nullptr);

/// Reads a `module` element whose start tag is `element` into `module` (reset first). 2 when
/// its closing tag was reached (or it was self-closing), 0 when the text ended first; what was
/// read before stays. `archive` is the song archive held in memory, where `sample` elements find
/// their audio (none: settings only).
int readXml(Module& module, FileBuffer& reader, const XmlElement& element, FileBuffer* archive = nullptr);

/// A whole document: the module, then the guitars when given (both, as a song archive holds
/// them). Same results as writeXml.
bool writeDocument(Module& module, const std::array<GuitarRecord, GuitarRecord::kModels>* guitars, std::FILE* file,
                   const char* archivePath, int flags, CollectedSampleStore* store = nullptr);
/// Reads every root element of a document: `module` (the last one's result counts) and
/// `guitars` (into `guitars` when given). 2 loaded, 1 no `module` element, 0 cut short.
int readDocument(Module& module, std::array<GuitarRecord, GuitarRecord::kModels>* guitars, FileBuffer& reader,
                 FileBuffer* archive = nullptr);

// The pieces, as the writer and reader use them.

/// `order` with one `entry` per main entry that has a column set. Column 0 is the entry's
/// `pattern`; other columns that are set follow as `column` children, which readers of column 0
/// alone skip.
void writeOrder(const Module& module, std::FILE* file);
/// Clears both order lists, then reads the entries. True at the closing `order`.
bool readOrder(Module& module, FileBuffer& reader, const XmlElement& element);
/// The self-closing `bus`, its name cut to 13 characters first.
void writeOutputBus(OutputBus& bus, std::FILE* file);
/// `outputs` holding the bus, when the bus is not at its default.
void writeOutputs(OutputBus& bus, std::FILE* file);
bool readOutputs(OutputBus& bus, FileBuffer& reader, const XmlElement& element);

/// The defaults a pattern is compared with: those of the song's rows per quarter.
struct PatternDefaults {
    int majorStep = 16;
    int minorStep = 4;
    int length = 64;
    static PatternDefaults forRowsPerQuarter(int rowsPerQuarter);
};
/// Whether the document stores the pattern (something differs from an empty default pattern).
bool isPatternWritten(const Pattern& pattern, const PatternDefaults& defaults);
void writePattern(const Pattern& pattern, std::FILE* file, const PatternDefaults& defaults);
/// Reads a `pattern` element into `pattern` (cleared to the default length first). True at its
/// closing tag or for a self-closing one.
bool readPattern(ModulePattern& pattern, FileBuffer& reader, const XmlElement& element,
                 const PatternDefaults& defaults);

}  // namespace ModuleDocument

}  // namespace TQ
