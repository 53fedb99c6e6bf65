// Opening the program's settings file so that a file we cannot read never loses the song it holds.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace TQ::Host {

/// Opens `file` with `options`. A file that is not UTF-8 text (never handed to JUCE's reader) or
/// not a settings file is moved aside to "<name>.invalid", untouched, and fresh settings are
/// opened in its place; when it cannot be moved, the settings answered are empty and never saved,
/// so the file stays as it is.
std::unique_ptr<juce::PropertiesFile> openSettingsFile(const juce::File& file,
                                                       const juce::PropertiesFile::Options& options);

}  // namespace TQ::Host
