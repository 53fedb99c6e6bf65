// The song viewer's top-level window over an X frame: transient for the editor's main window,
// closed by hiding, drops handed to the viewer, and in manual key mode the keys handed to the
// viewer's panel rather than to the editor.
#pragma once

#include "ui/score/Importer.h"

#include <memory>

namespace TQ {

class PluginEditor;

/// The window factory the editor installs (`TopWindow::setFactory`): null without a display.
std::unique_ptr<IWindow> makeImporterWindow(const TopWindow::Spec& spec);
/// The viewer's folder list over a song file box (the modules it opens by key are answered).
std::unique_ptr<ViewerFileList> makeImporterFileList();

}  // namespace TQ
