// The desktop services on X: keyboard and pointer state from the server, the clipboard, drag
// cursors, the pump, our own message boxes while a window of ours exists, file dialogs through
// zenity, the song-file association and xdg-open.
#pragma once

#include "platform/Desktop.h"

namespace TQ::X11 {

class X11Desktop : public System::Desktop {
public:
    bool isCapsLockOn() override;
    bool isNumLockOn() override;
    int getModifierKeys() override;
    int getMouseButtons() override;
    ScreenPoint getCursorPos() override;
    void setCursorPos(ScreenPoint p) override;
    void setDragCursor(int which) override;
    bool getClipboardText(std::string& out) override;
    bool setClipboardText(std::string_view text) override;
    void pumpMessages() override;
    int messageBox(const char* text, const char* caption, int type, void* owner) override;
    void registerFileAssociation() override;
    void shellOpen(const char* target) override;
    int fileDialog(const FileDialogRequest& request, std::string& path) override;
};

/// The process's X desktop (installed with System::setDesktop by whoever starts the editor).
X11Desktop& desktop();

/// The zenity arguments for a request.
std::vector<std::string> fileDialogArguments(const FileDialogRequest& request);

/// The text of the box a failed file dialog shows: code, reason, folder, and the support line.
std::string fileDialogFailure(int code, const std::string& reason, const std::string& folder);

}  // namespace TQ::X11
