// The desktop services the user interface asks of the platform: keyboard and mouse state, the
// pointer, drag cursors, the clipboard, the message queue, message boxes, the song-file
// association and opening a file or address with the user's program.
//
// One Desktop object serves the process. Until the windowing layer installs its own, a desktop
// without a display serves: message boxes go to stderr and the log, and every other operation
// answers "nothing" (no keys held, an empty clipboard) after one log line saying it is not
// available yet. Tests install fakes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TQ {

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

/// Message box types (buttons in the low four bits) and answers.
namespace MessageBoxType {
inline constexpr int kOk = 0, kOkCancel = 1, kAbortRetryIgnore = 2, kYesNoCancel = 3, kYesNo = 4,
                     kRetryCancel = 5, kCancelTryContinue = 6;
}
namespace MessageBoxAnswer {
inline constexpr int kOk = 1, kCancel = 2, kAbort = 3, kRetry = 4, kIgnore = 5, kYes = 6, kNo = 7,
                     kTryAgain = 10, kContinue = 11;
}

/// What an open or save dialog asks for. Texts are user-interface text (code page 1252).
struct FileDialogRequest {
    enum class Kind { open, save, folder };
    Kind kind = Kind::open;
    std::string title;
    /// Where the dialog starts, and the file name it proposes.
    std::string folder;
    std::string name;
    /// Each filter's name and patterns ("*.zq *.xm").
    std::vector<std::pair<std::string, std::string>> filters;
    /// The window the dialog belongs to.
    void* owner = nullptr;
    /// A save dialog asks before it picks an existing file; callers that ask about the file
    /// they really write (a name they extend) switch it off.
    bool confirmOverwrite = true;
};
namespace FileDialogAnswer {
inline constexpr int kFailed = -1, kCancelled = 0, kChosen = 1;
}

namespace System {

class Desktop {
public:
    virtual ~Desktop() = default;

    virtual bool isCapsLockOn();
    virtual bool isNumLockOn();
    /// Held now: 1 Shift, 2 Alt, 8 Ctrl.
    virtual int getModifierKeys();
    /// Held now: 1 left, 2 middle, 4 right button, 8 Shift, 16 Ctrl, 32 Alt.
    virtual int getMouseButtons();
    virtual ScreenPoint getCursorPos();
    virtual void setCursorPos(ScreenPoint p);
    /// Shows a drag cursor: 1 move, 2 copy.
    virtual void setDragCursor(int which);
    /// False when there is no text on the clipboard.
    virtual bool getClipboardText(std::string& out);
    virtual bool setClipboardText(std::string_view text);
    /// Handles what waits in the calling thread's event queue.
    virtual void pumpMessages();
    /// The button pressed. Without a window: the text goes to stderr and the log, and the answer
    /// is the most cautious button offered (Cancel, else No, else Abort, else OK).
    virtual int messageBox(const char* text, const char* caption, int type, void* owner);
    virtual void registerFileAssociation();
    virtual void shellOpen(const char* target);
    /// Lets the user pick a file or folder: kChosen with its path, kCancelled, or kFailed (the
    /// user has been told why).
    virtual int fileDialog(const FileDialogRequest& request, std::string& path);
};

/// Installs the process's desktop (null: the one without a display) and answers the previous
/// one. The caller keeps ownership.
Desktop* setDesktop(Desktop* desktop);
Desktop& desktop();

/// What a message box without a window answers for the type.
int cautiousAnswer(int type);

}  // namespace System

// The operations as the rest of the system calls them.
inline bool isCapsLockOn() { return System::desktop().isCapsLockOn(); }
inline bool isNumLockOn() { return System::desktop().isNumLockOn(); }
inline int getModifierKeys() { return System::desktop().getModifierKeys(); }
inline int getMouseButtons() { return System::desktop().getMouseButtons(); }
inline ScreenPoint getCursorPos() { return System::desktop().getCursorPos(); }
inline void setCursorPos(ScreenPoint p) { System::desktop().setCursorPos(p); }
inline bool getClipboardText(std::string& out) { return System::desktop().getClipboardText(out); }
inline bool setClipboardText(std::string_view text) { return System::desktop().setClipboardText(text); }
inline void pumpMessages() { System::desktop().pumpMessages(); }
inline int messageBox(const char* text, const char* caption, int type, void* owner = nullptr) {
    return System::desktop().messageBox(text, caption, type, owner);
}
inline void registerFileAssociation() { System::desktop().registerFileAssociation(); }
inline void shellOpen(const char* target) { System::desktop().shellOpen(target); }
inline int fileDialog(const FileDialogRequest& request, std::string& path) {
    return System::desktop().fileDialog(request, path);
}

/// The two drag cursors of the pattern editor.
class CursorSet {
public:
    static constexpr int kMove = 1;
    static constexpr int kCopy = 2;
    /// 1 shows the move cursor, 2 the copy cursor; any other value changes nothing.
    void set(int which) {
        if (which == kMove || which == kCopy) System::desktop().setDragCursor(which);
    }
};

}  // namespace TQ
