// qvtool edit: the real editor driven by a script, without a display.
#pragma once

namespace Qvtool {

/// `qvtool edit IN|new OUT.zq --script FILE [--size WxH] [--dpi N]` with argv[0] = "edit": makes
/// the plug-in and its editor as a host does, with the editor's main frame off-screen at the size
/// (1024 x 768 by default) and sizes scaled as on a display of N dpi (96 by default), loads IN as
/// the editor's Open does ("new": the plug-in's own new song), runs the script line by line,
/// drawing the pattern editor after each, and saves the song as OUT.zq through the product's save.
/// Script lines ('#' starts a comment):
///   pattern N                  show pattern N
///   cursor CH COL ROW SUB      place the cursor
///   key SHORTCUT               press and release a key ("Down", "Page Down", "Ctrl-z") through
///                              the editor
///   text CHARS                 type the characters one key each
///   cmd CONTEXT.NAME           run a command as a menu item runs it ("PatternEditor.ToggleLayout")
///   mouse X Y FLAGS            a mouse event at a panel point (flags: 1 left, 4 right, 0x100
///                              press, 8 Shift, 0x10 Ctrl, 0x20 Alt; decimal or 0x hex)
///   octave N                   the base octave
///   png FILE                   the editor's picture at the size, with its overlay
///   hold MS                    serve the X clipboard for MS milliseconds (with a display)
///   menu ENTRY                 the entry (its text, or its number) the next menu that opens
///                              chooses
///   play N                     N blocks through the plug-in's block path
///   idle                       the view's stopped-transport refresh run until it is done: the
///                              waveforms of the shown stale channels rendered
///   drawn FILE                 where the toolbar's controls, the channel headers, the meter
///                              cells (with the level each shows) and the status line are
/// Without DISPLAY the clipboard is the run's own. 0 done; 1 IN not loaded, a png or OUT not
/// written; 2 a usage or script error (its line named on stderr).
int edit(int argc, char** argv);

extern const char* const kEditUsage;

}  // namespace Qvtool
