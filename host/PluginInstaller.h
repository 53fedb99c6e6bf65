// "Install Quorvenda VST Plugin...": the library beside the program is copied as "Quorvenda.so"
// into a folder other hosts search for VST plug-ins, with the help browser quorvenda-help, which
// the library looks for beside itself. The copy never harms what is there: each file is
// written to a private file in the folder and renamed over the old one, so a host that has the
// old file loaded keeps its own, a failed copy leaves the old one, and a link planted in the
// plug-in's place is replaced, never written through. Message thread only.
#pragma once

#include <string>
#include <vector>

namespace TQ::Host {

/// The plug-in's file name in a VST folder.
inline constexpr const char* kPluginFileName = "Quorvenda.so";

/// The folders other hosts search (VST_PATH, else /usr/lib/vst, /usr/local/lib/vst and ~/.vst)
/// that exist, each written to standard output as "VST Plugin Path: <folder>".
std::vector<std::string> existingVstFolders();

/// Copies `source` to kPluginFileName in `folder` as described above, and the help browser beside
/// `source` (when it is there) beside it first; `target` gets the library's path. False with the
/// reason in `why` when any step failed (the file that failed then stays as it was).
bool installPluginFile(const std::string& source, const std::string& folder, std::string& target,
                       std::string* why = nullptr);

/// The whole dialogue with the user (the program's command 8): installs into the one existing
/// VST folder, or asks for a folder, suggesting ~/.vst (made when missing); tells the outcome in
/// a message box and returns once the user has read it.
void installPlugin();

}  // namespace TQ::Host
