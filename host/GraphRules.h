// The processor graph's rules that need no JUCE: which saved plug-in is our library, the default
// audio routing of the library to the device, and the text of a node position in the graph's XML.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TQ::Host {

/// The library's file name beside the program.
inline constexpr const char* kLibraryFileName = "Quorvenda.so";
/// The name the library's plug-in gives itself (and the graph finds it by).
inline constexpr const char* kProductName = "Quorvenda";

/// True when a saved plug-in's file or identifier names our library: its base name (after the
/// last '/' or '\') is "Quorvenda.so" or "Quorvenda.dll" (songs saved on Windows). Any other
/// plug-in that merely contains the word keeps its own file and its own state.
bool namesOurLibrary(std::string_view fileOrIdentifier);

/// The full path of the library in the folder of the running program; empty when the program's
/// path is unknown.
std::string libraryBesideProgram();

/// The audio connections (product channel, device channel) of the default routing for a product
/// with `productOutputs` channels and a device with `deviceOutputs` active outputs. Connections
/// beyond the device's channels are listed: the graph refuses them.
std::vector<std::pair<int, int>> defaultAudioRouting(int productOutputs, int deviceOutputs);

/// A position as the graph's XML stores it: the shortest text that reads back to the same double
/// ("0.10000000149011612" for 0.1f widened), in the "C" locale whatever the user's.
std::string positionText(double value);
/// Reads a position text back, held to 0..1 as the graph keeps positions; `fallback` when the
/// text is empty, not wholly a number, or not finite.
double positionFromText(std::string_view text, double fallback);

/// The largest XML text JUCE's reader is given: a settings file, or a document inside one. The
/// graph carries the song with its user samples, so this leaves room for songs of some megabytes;
/// a larger text takes its reader many seconds, and a device or a damaged file could be endless.
inline constexpr std::size_t kMaxXmlTextBytes = 16u << 20;
/// The deepest nesting of elements JUCE's reader is given. It reads each level in a call of its
/// own, so a text nested some hundred thousand deep overflows the stack; our documents nest five
/// or six deep (the settings, a value, the graph, a node, its state).
inline constexpr int kMaxXmlNesting = 256;

/// True when JUCE's XML reader can be given `text`: at most kMaxXmlTextBytes; well-formed UTF-8
/// (its reader overruns its buffer on broken sequences); no processing instruction ("<?") but a
/// leading declaration (its reader loops for ever on one that follows text inside an element);
/// no "<!" but comments and CDATA sections (a document type's entities would expand into any
/// amount of text and nesting); every '&' the start of a whole reference (it reads past the end
/// of a text cut inside one), and no more references in quoted values than its copying of the
/// value for each of them keeps to kMaxXmlTextBytes in all (counted from the quotes around each,
/// so many references in a long text far from any quote count too); and elements nested at most
/// kMaxXmlNesting deep.
bool xmlReaderCanTake(std::string_view text);

/// True when a node's saved state text has JUCE's base-64 form ("<size>.<digits>") with a size
/// its digits can hold: its decoder sets the size first, so a damaged count asks for any amount.
bool stateTextFits(std::string_view text);

}  // namespace TQ::Host
