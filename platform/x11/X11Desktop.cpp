/*
 * Answers the program's questions about keys, pointer, clipboard, messages and files on an X11
 * desktop. Key and pointer calls go through withDisplay(), which holds the shared connection for
 * one call and gives a neutral value when there is none. fileDialog() runs zenity, turns to a
 * typed path when that program is missing and a display is open, and reports other failures
 * through messageBox().
 */
#include "platform/x11/X11Desktop.h"

#include "platform/SystemLog.h"
#include "platform/TextConversion.h"
#include "platform/x11/Clipboard.h"
#include "platform/x11/Connection.h"
#include "platform/x11/HotKeys.h"
#include "platform/x11/Input.h"
#include "platform/x11/MessageBox.h"
#include "platform/x11/PathEntry.h"
#include "platform/x11/Programs.h"

#include <X11/keysym.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace TQ::X11 {

namespace {

// Runs `f` with the display, opening it for the call when no window of ours holds it.
template <typename F, typename R>
R withDisplay(F f, R none) {
    // An acquired display is released once `f` has run, so `f` must return plain values and not
    // keep the display. After a null display there is nothing to release.
    Display* d = Connection::acquire();
    if (!d) return none;
    R r = f(d);
    Connection::release();
    return r;
}

struct Pointer {
    int x = 0, y = 0;
    unsigned mask = 0;
};

// One request gives both the place relative to the root and the mask of modifiers and buttons.
// Xlib demands the other outputs, which are not used.
Pointer queryPointer(Display* d) {
    Pointer p;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &p.x, &p.y, &wx, &wy, &p.mask);
    return p;
}

bool keyHeld(Display* d, const char keys[32], KeySym sym) {
    // The key map has one bit for each keycode: code 50 is byte 6, bit 2. Code 0 means that the
    // keyboard has no such key.
    const ::KeyCode code = XKeysymToKeycode(d, sym);
    return code && (keys[code / 8] & (1 << (code % 8)));
}

std::string programPath() {
    char buffer[4096];
    // readlink writes no closing zero, so the string is built from the length it returns. A
    // failure gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

constexpr const char* kSupportLine =
    "(If this keeps happening, please send a screenshot of this message to the support address given "
    "with your copy of the program.)";

}  // namespace

bool X11Desktop::isCapsLockOn() {
    return withDisplay([](Display* d) { return (queryPointer(d).mask & LockMask) != 0; }, false);
}

bool X11Desktop::isNumLockOn() {
    return withDisplay(
        [](Display* d) {
            // Num Lock is whichever modifier the server maps its key to (usually Mod2).
            XModifierKeymap* map = XGetModifierMapping(d);
            if (!map) return false;
            const ::KeyCode numLock = XKeysymToKeycode(d, XK_Num_Lock);
            unsigned mask = 0;
            // The map has eight rows of max_keypermod keycodes, one row per modifier. Num Lock
            // found in row 4 gives 1 << 4, which is Mod2Mask. A key that is in no row leaves the
            // mask 0, and the answer is false.
            for (int m = 0; m < 8 && numLock; ++m)
                for (int k = 0; k < map->max_keypermod; ++k)
                    if (map->modifiermap[m * map->max_keypermod + k] == numLock) mask |= 1u << m;
            XFreeModifiermap(map);
            return mask && (queryPointer(d).mask & mask) != 0;
        },
        false);
}

int X11Desktop::getModifierKeys() {
    return withDisplay(
        [](Display* d) {
            char keys[32] = {};
            // One snapshot serves all six lookups, so the answer does not mix two moments. The
            // left and right keys of a pair set the same flag.
            XQueryKeymap(d, keys);
            int m = 0;
            if (keyHeld(d, keys, XK_Shift_L) || keyHeld(d, keys, XK_Shift_R)) m |= KeyModifier::kShift;
            if (keyHeld(d, keys, XK_Alt_L) || keyHeld(d, keys, XK_Alt_R)) m |= KeyModifier::kAlt;
            if (keyHeld(d, keys, XK_Control_L) || keyHeld(d, keys, XK_Control_R)) m |= KeyModifier::kControl;
            return m;
        },
        0);
}

int X11Desktop::getMouseButtons() {
    return withDisplay([](Display* d) { return mouseFlags(queryPointer(d).mask); }, 0);
}

ScreenPoint X11Desktop::getCursorPos() {
    return withDisplay(
        [](Display* d) {
            const Pointer p = queryPointer(d);
            return ScreenPoint{p.x, p.y};
        },
        ScreenPoint{});
}

void X11Desktop::setCursorPos(ScreenPoint p) {
    withDisplay(
        [p](Display* d) {
            // With no source window and the root as destination, the point is a place on the
            // screen and not a distance from the present one.
            XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, p.x, p.y);
            XFlush(d);
            return 0;
        },
        0);
}

void X11Desktop::setDragCursor(int which) { X11::setDragCursor(which); }

bool X11Desktop::getClipboardText(std::string& out) { return Clipboard::get().getText(out); }

bool X11Desktop::setClipboardText(std::string_view text) { return Clipboard::get().setText(text); }

void X11Desktop::pumpMessages() { Connection::pump(); }

int X11Desktop::messageBox(const char* text, const char* caption, int type, void* owner) {
    // Our own box while a window of ours is up; before that the text goes where the log goes.
    if (!Connection::display()) return Desktop::messageBox(text, caption, type, owner);
    // Null texts become empty strings. `owner` carries an X window number in a pointer's form, so
    // it is converted back and never followed as an address.
    return runMessageBox(text ? text : "", caption ? caption : "", type,
                         static_cast<Window>(reinterpret_cast<std::uintptr_t>(owner)));
}

void X11Desktop::registerFileAssociation() {
    // A failure is only logged; the caller does not learn of it.
    if (!registerSongAssociation(programPath()))
        System::logLine("WARNING: the song-file association could not be written.");
}

void X11Desktop::shellOpen(const char* target) {
    if (target) openWithUserProgram(target);
}

// The title and the filter names are interface text and are converted to UTF-8. The folder, the
// name and the patterns are passed as they are.
std::vector<std::string> fileDialogArguments(const FileDialogRequest& r) {
    using System::windows1252ToUtf8;
    std::vector<std::string> argv = {"zenity", "--file-selection", "--modal"};
    if (!r.title.empty()) argv.push_back("--title=" + windows1252ToUtf8(r.title));
    if (r.kind == FileDialogRequest::Kind::save) {
        argv.push_back("--save");
        if (r.confirmOverwrite) argv.push_back("--confirm-overwrite");
    }
    if (r.kind == FileDialogRequest::Kind::folder) argv.push_back("--directory");
    std::string start = r.folder;
    // "/home/a" and "x.txt" give "/home/a/x.txt". A folder without a name keeps its closing slash,
    // and with both empty the argument is left out.
    if (!start.empty() && start.back() != '/') start += '/';
    start += r.name;
    if (!start.empty()) argv.push_back("--filename=" + start);
    for (const auto& [name, patterns] : r.filters)
        argv.push_back("--file-filter=" + windows1252ToUtf8(name) + " | " + patterns);
    // zenity takes the owner as a decimal window number.
    if (r.owner) argv.push_back("--attach=" + std::to_string(reinterpret_cast<std::uintptr_t>(r.owner)));
    return argv;
}

std::string fileDialogFailure(int code, const std::string& reason, const std::string& folder) {
    char head[64];
    std::snprintf(head, sizeof head, "%d: ", code);
    return head + reason + "\n(in " + folder + ")\n\n" + kSupportLine;
}

int X11Desktop::fileDialog(const FileDialogRequest& request, std::string& path) {
    // A dialog whose owner closes is ended and answers as its cancel.
    const ProgramResult r = runProgram(fileDialogArguments(request), OnCancel::end);
    // Checked before the exit code, since the code of a program that was ended says nothing about
    // the user's choice.
    if (r.cancelled) return FileDialogAnswer::kCancelled;
    if (r.started && r.exitCode == 0) {
        // zenity ends the path with a line break. Only line breaks at the end are taken off, as
        // spaces may belong to the name.
        std::string chosen = r.output;
        while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
        // Success without a path chose nothing: a cancel, never an empty path.
        if (chosen.empty()) return FileDialogAnswer::kCancelled;
        path = chosen;
        return FileDialogAnswer::kChosen;
    }
    // zenity exits with 1 when the user cancels or closes the dialog, so this is no failure.
    if (r.started && r.exitCode == 1) return FileDialogAnswer::kCancelled;
    // Without the dialog program, while a window of ours is up: the path typed in our own line.
    if (!r.started && r.startError == ENOENT && Connection::display()) {
        // The line edits user-interface text (code page 1252); the proposed path is UTF-8, as
        // the answer must be: converted both ways, so a folder like /home/jos\u00e9 comes back.
        std::string proposed = request.folder;
        if (!proposed.empty() && proposed.back() != '/') proposed += '/';
        proposed += request.name;
        std::string typed = System::utf8ToWindows1252(proposed);
        // `typed` goes in as the proposal and comes back as the answer; after a cancel `path` is
        // left alone.
        if (!runPathEntry(request.title, typed, static_cast<Window>(reinterpret_cast<std::uintptr_t>(request.owner))))
            return FileDialogAnswer::kCancelled;
        path = System::windows1252ToUtf8(typed);
        return FileDialogAnswer::kChosen;
    }
    // The number shown is the exit code of a program that ran, or else the system error that kept
    // it from starting.
    const int code = r.started ? r.exitCode : r.startError;
    const std::string reason = r.started ? "The file dialog program (zenity) ended unexpectedly."
                                         : std::string("The file dialog program (zenity) could not be started: ") +
                                               std::strerror(r.startError);
    messageBox(fileDialogFailure(code, reason, request.folder).c_str(), "File Dialog", 0x10, request.owner);
    return FileDialogAnswer::kFailed;
}

X11Desktop& desktop() {
    // Built at the first call and shared by all callers until the program ends.
    static X11Desktop d;
    return d;
}

}  // namespace TQ::X11
