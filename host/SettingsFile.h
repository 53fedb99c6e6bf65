// Opening the program's settings file so that a file we cannot read never loses the song it holds.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace TQ::Host {

/// Opens `file` with `options`. A file JUCE's reader is never given (not a regular file, larger
/// than kMaxXmlTextBytes, not text that xmlReaderCanTake, in the file or in a value, more values
/// than its reader takes in good time, or a value mixing text and elements, which JUCE cannot
/// write back) or that is not a settings file is moved aside to "<name>.invalid", untouched, and
/// fresh settings are opened in its place; when it cannot be moved, the settings answered are
/// empty and never saved, so the file stays as it is. Never waits on the file: a FIFO is put aside.
std::unique_ptr<juce::PropertiesFile> openSettingsFile(const juce::File& file,
                                                       const juce::PropertiesFile::Options& options);

}  // namespace TQ::Host
