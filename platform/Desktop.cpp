/*
 * The base class doubles as the fallback: gDesktop starts out pointing at gNoDisplay, a plain
 * Desktop, and setDesktop swaps that pointer atomically. A derived desktop that leaves a method
 * alone inherits the answer given here along with its log line.
 */
#include "platform/Desktop.h"

#include "platform/SystemLog.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace TQ::System {

namespace {

// One line per operation, the first time it is asked for.
void notAvailable(int operation, const char* name) {
    // One bit per operation number, so numbers must stay below the width of unsigned. fetch_or
    // sets the bit and returns the mask from before, so when threads race only one of them logs.
    static std::atomic<unsigned> reported{0};
    const unsigned bit = 1u << operation;
    if (reported.fetch_or(bit) & bit) return;
    logLine(std::string("WARNING: ") + name + " is not available yet.");
}

Desktop gNoDisplay;
std::atomic<Desktop*> gDesktop{&gNoDisplay};

}  // namespace

// The comma operator logs first, then yields the value on its right. Methods that share a number
// share one log line.
bool Desktop::isCapsLockOn() { return notAvailable(0, "The keyboard state"), false; }
bool Desktop::isNumLockOn() { return notAvailable(0, "The keyboard state"), false; }
int Desktop::getModifierKeys() { return notAvailable(0, "The keyboard state"), 0; }
int Desktop::getMouseButtons() { return notAvailable(1, "The mouse state"), 0; }
ScreenPoint Desktop::getCursorPos() { return notAvailable(1, "The mouse state"), ScreenPoint{}; }
void Desktop::setCursorPos(ScreenPoint) { notAvailable(2, "Moving the mouse pointer"); }
void Desktop::setDragCursor(int) { notAvailable(3, "The drag cursor"); }
bool Desktop::getClipboardText(std::string&) { return notAvailable(4, "The clipboard"), false; }
bool Desktop::setClipboardText(std::string_view) { return notAvailable(4, "The clipboard"), false; }
void Desktop::pumpMessages() {}  // without windows no message waits
void Desktop::registerFileAssociation() { notAvailable(5, "The song-file association"); }
void Desktop::shellOpen(const char*) { notAvailable(6, "Opening files with other programs"); }
int Desktop::fileDialog(const FileDialogRequest&, std::string&) {
    return notAvailable(7, "The file dialog"), FileDialogAnswer::kFailed;
}

int Desktop::messageBox(const char* text, const char* caption, int type, void*) {
    // Caption "Error" and text "Disk full" give "Error: Disk full"; a null or empty caption drops
    // the prefix, and a null text counts as empty.
    const std::string shown = caption && *caption ? std::string(caption) + ": " + (text ? text : "") : (text ? text : "");
    std::fprintf(stderr, "%s\n", shown.c_str());
    logLine(shown);
    return cautiousAnswer(type);
}

int cautiousAnswer(int type) {
    // Only the low four bits choose the buttons: 0x24 is treated as 4, kYesNo, and answers kNo.
    switch (type & 0x0F) {
        case MessageBoxType::kOkCancel:
        case MessageBoxType::kYesNoCancel:
        case MessageBoxType::kRetryCancel:
        case MessageBoxType::kCancelTryContinue: return MessageBoxAnswer::kCancel;
        case MessageBoxType::kYesNo: return MessageBoxAnswer::kNo;
        case MessageBoxType::kAbortRetryIgnore: return MessageBoxAnswer::kAbort;
        default: return MessageBoxAnswer::kOk;
    }
}

// An installed object must outlive its use, since desktop() hands out plain references to it.
Desktop* setDesktop(Desktop* d) { return gDesktop.exchange(d ? d : &gNoDisplay); }

Desktop& desktop() { return *gDesktop.load(); }

}  // namespace TQ::System
