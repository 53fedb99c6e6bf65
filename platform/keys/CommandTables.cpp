/*
 * Holds the built-in commands and their default key bindings as compile-time constants, and finds
 * a command from its dotted path. Commands are grouped in one array per context; kTables pairs
 * each array with the text that precedes the last dot, so "PatternEditor.Pattern.Mix" is the row
 * Mix of the context "PatternEditor.Pattern". kDefaults names commands by the same paths, which
 * makes context texts and row names the link between the two halves. Callers receive references,
 * spans and pointers into this constant data; nothing is built or changed at run time, so no call
 * has to come before another.
 */
#include "platform/keys/CommandTables.h"

#include "platform/keys/AsciiCase.h"

#include <iterator>

namespace TQ::CommandTables {

namespace {

// Shared by every table row and by the three special descriptors below, so code that reads a
// description finds a real string and not null.
constexpr const char* kNoDescription = "No description";

// Rows of the empty context, whose path is the bare name, such as "Copy". They are not in id order
// (16 comes first, 2 only sixth), so an id cannot serve as an index. PlayPattern (8) and
// PlayPatternFromCursor (12) appear again with the same ids in kPatternEditorTable, which gives
// each of them two paths with separate shortcuts: F6 is bound to "PlayPattern", Alt-Space to
// "PatternEditor.PlayPattern". The PatternEditor row is a command with its own default key, F2,
// and its name is also the context of the next table.
constexpr CommandDescriptor kRootTable[] = {
    {16, "HelpContext", "Context &Help", kNoDescription, 0x2},
    {17, "HelpKeyboard", "Keyboard Reference", kNoDescription, 0x2},
    {19, "Copy", "&Copy", kNoDescription, 0x50},
    {20, "Cut", "Cu&t", kNoDescription, 0x51},
    {21, "Paste", "&Paste", kNoDescription, 0x51},
    {2, "NewProject", "&New Project", kNoDescription, 0x81},
    {3, "OpenProject", "&Open Project...", kNoDescription, 0x81},
    {4, "SaveProject", "&Save Project", kNoDescription, 0x80},
    {5, "SaveProjectAs", "Save Project &As...", kNoDescription, 0x80},
    {6, "PlaySong", "Play &Song", kNoDescription, 0x400},
    {7, "PlayVideo", "Play &Video", kNoDescription, 0x400},
    {9, "PlayFromCursor", "Play from &Cursor", kNoDescription, 0x400},
    {13, "RebuildSync", "Rebuild Sync &Data", kNoDescription, 0x100},
    {8, "PlayPattern", "Play &Pattern", kNoDescription, 0x400},
    {12, "PlayPatternFromCursor", "Play Pattern &from Cursor", kNoDescription, 0x400},
    {10, "Stop", "S&top Playback", kNoDescription, 0x400},
    {11, "Reset", "&Reset Playback", kNoDescription, 0x100},
    {14, "BaseOctaveDown", "Decrement Base Octave", kNoDescription, 0x20},
    {15, "BaseOctaveUp", "Increment Base Octave", kNoDescription, 0x20},
    {31, "PatternEditor", "Pattern Editor", kNoDescription, 0x8},
    {18, "Quit", "Quit Application", kNoDescription, 0x8},
};
// Rows whose path is "PatternEditor." plus the name. The Pattern row stands for the nested context
// "PatternEditor.Pattern": its last field is 0 and kDefaults gives it no key. MuteChannel1 to
// MuteChannel8 have consecutive ids, 133 plus the channel number, so channel 3 is 136.
// InsertChannel (307) and DeleteChannel (308) are repeated in kPatternTable with identical fields,
// so a change to one copy belongs in the other as well. A row needs no entry in kDefaults:
// ShowPianoRoll, for example, has no default shortcut.
constexpr CommandDescriptor kPatternEditorTable[] = {
    {38, "Pattern", "Pattern", kNoDescription, 0x0},
    {8, "PlayPattern", "Play &Pattern", kNoDescription, 0x400},
    {12, "PlayPatternFromCursor", "Play Pattern &from Cursor", kNoDescription, 0x400},
    {39, "Channels", "Channel Settings", kNoDescription, 0x8},
    {40, "PatternOptions", "&Pattern Settings", kNoDescription, 0x8},
    {41, "PatternOptionsApply", "&Apply Pattern Options", kNoDescription, 0x1},
    {42, "Mute", "Toggle Channel Mute", kNoDescription, 0x400},
    {43, "Solo", "Toggle Channel Solo", kNoDescription, 0x400},
    {134, "MuteChannel1", "Toggle Channel 1", kNoDescription, 0x400},
    {135, "MuteChannel2", "Toggle Channel 2", kNoDescription, 0x400},
    {136, "MuteChannel3", "Toggle Channel 3", kNoDescription, 0x400},
    {137, "MuteChannel4", "Toggle Channel 4", kNoDescription, 0x400},
    {138, "MuteChannel5", "Toggle Channel 5", kNoDescription, 0x400},
    {139, "MuteChannel6", "Toggle Channel 6", kNoDescription, 0x400},
    {140, "MuteChannel7", "Toggle Channel 7", kNoDescription, 0x400},
    {141, "MuteChannel8", "Toggle Channel 8", kNoDescription, 0x400},
    {44, "Undo", "Undo last command", kNoDescription, 0x1},
    {45, "Redo", "Redo last undone command", kNoDescription, 0x1},
    {49, "UndoCheckpoint", "Add Undo &Checkpoint", kNoDescription, 0x100},
    {46, "CommandHistory", "Open Command &History", kNoDescription, 0x8},
    {48, "ToggleLog", "Show/Hide Error Log", kNoDescription, 0x8},
    {132, "ToggleInfoBar", "Toggle Information Bar", kNoDescription, 0x20},
    {131, "ToggleZoom", "Toggle Subrow Zoom", kNoDescription, 0x20},
    {50, "InstrumentUp", "&Increment Current Instrument", kNoDescription, 0x20},
    {51, "InstrumentDown", "&Decrement Current Instrument", kNoDescription, 0x20},
    {52, "PickUpInstrumentNote", "&Pick up instrument/note", kNoDescription, 0x20},
    {53, "CentraliseCursor", "Toggle &Centralised Cursor", kNoDescription, 0x20},
    {54, "FollowPattern", "Toggle Pattern &Follow", kNoDescription, 0x20},
    {60, "InstrumentMenu", "Show Instrument &Menu", kNoDescription, 0x8},
    {61, "BaseOctaveMenu", "Show Base Octave &Menu", kNoDescription, 0x8},
    {62, "MidiInMode", "Cycle &MIDI In modes", kNoDescription, 0x20},
    {295, "OpenFormula", "Open formula Editor", kNoDescription, 0x8},
    {297, "ShowFormula", "Show formula Listing", kNoDescription, 0x8},
    {296, "SelectionFormula", "Apply formula to selection", kNoDescription, 0x19},
    {298, "EditMacros", "Edit effect macro formulas", kNoDescription, 0x8},
    {299, "EditEvents", "Edit event handling formulas", kNoDescription, 0x8},
    {314, "ShowDependencies", "Toggle formula dependencies", kNoDescription, 0x20},
    {304, "InsertInSong", "Insert rows in song", kNoDescription, 0x11},
    {305, "DeleteFromSong", "Delete rows from song", kNoDescription, 0x11},
    {315, "InstrumentToChannel", "Use instrument info for channel", kNoDescription, 0x1},
    {307, "InsertChannel", "Insert Channel", kNoDescription, 0x11},
    {308, "DeleteChannel", "Delete Channel", kNoDescription, 0x11},
    {310, "PatternImages", "Show Pattern Images", kNoDescription, 0x20},
    {313, "ShowPattern", "Show Pattern", kNoDescription, 0x20},
    {312, "ShowWaveforms", "Show Waveforms", kNoDescription, 0x20},
    {311, "ShowPianoRoll", "Show Piano Roll", kNoDescription, 0x20},
    {321, "ToggleLayout", "Toggle Layout", kNoDescription, 0x20},
    {322, "VerticalMode", "Set Vertical Layout", kNoDescription, 0x20},
    {323, "HorizontalMode", "Set Horizontal Layout", kNoDescription, 0x20},
    {324, "ShowUI", "Show User Interface (UI)", kNoDescription, 0x8},
    {325, "HideUI", "Hide User Interface (UI)", kNoDescription, 0x8},
    {326, "ShowInfoBar", "Show Information Bar", kNoDescription, 0x20},
    {327, "HideInfoBar", "Hide Information Bar", kNoDescription, 0x20},
};
// Rows under "PatternEditor.Pattern". NoteEntry names the innermost context and, like Pattern in
// the table above, has 0 in its last field and no default key. A name has to be unique only within
// its own table, but there without regard to case: the lookup stops at the first match, so a
// second row spelled "mix" would never be found. Names are also part of the binding paths, so
// renaming Mix here would leave "PatternEditor.Pattern.Mix" in kDefaults pointing at no row.
constexpr CommandDescriptor kPatternTable[] = {
    {87, "NoteEntry", "Note Entry", kNoDescription, 0x0},
    {25, "Mix", "&Mix", kNoDescription, 0x51},
    {23, "Overwrite", "&Overwrite", kNoDescription, 0x51},
    {24, "OverwriteHighlights", "Overwrite (&highlights)", kNoDescription, 0x51},
    {22, "PasteExternal", "PasteExternal", kNoDescription, 0x51},
    {26, "Clear", "Cle&ar", kNoDescription, 0x11},
    {27, "CopyXML", "Copy XML", kNoDescription, 0x50},
    {28, "PasteXML", "Paste XML", kNoDescription, 0x51},
    {29, "CopyAudio", "Copy Audio", kNoDescription, 0x50},
    {73, "PickUpNote", "Pick up &note", kNoDescription, 0x20},
    {63, "TransposeUp", "Transpose &up one semitone", kNoDescription, 0x11},
    {64, "TransposeDown", "Transpose &down one semitone", kNoDescription, 0x11},
    {65, "TransposeUpOctave", "Transpose u&p one octave", kNoDescription, 0x11},
    {66, "TransposeDownOctave", "Transpose d&own one octave", kNoDescription, 0x11},
    {67, "SelectChannel", "Select &channel / pattern", kNoDescription, 0x10},
    {133, "SelectAll", "Select &all", kNoDescription, 0x10},
    {68, "SelectionStart", "Set &beginning of selection", kNoDescription, 0x10},
    {69, "SelectionEnd", "Set &end of selection", kNoDescription, 0x10},
    {70, "SelectBlock", "Select block (minor/major &highlight,etc.)", kNoDescription, 0x10},
    {71, "SelectNone", "Select &none", kNoDescription, 0x10},
    {72, "SelectionSwap", "&Swap selection with data at cursor", kNoDescription, 0x11},
    {74, "SetInstrument", "&Set instrument to current", kNoDescription, 0x11},
    {76, "SetVolumePan", "&Set volume/pan", kNoDescription, 0x11},
    {79, "ClearOrphanedVolumePan", "Clear &orphaned volume/pan entries", kNoDescription, 0x11},
    {80, "AmplifyVolume", "&Amplify volume", kNoDescription, 0x11},
    {81, "RepeatAmplifyVolume", "&Repeat last volume amplification", kNoDescription, 0x11},
    {77, "InterpolateVolumePan", "&Interpolate volume/pan", kNoDescription, 0x11},
    {78, "ClearVolumePan", "&Clear volume/pan", kNoDescription, 0x11},
    {82, "InterpolateEffects", "&Interpolate effect parameters", kNoDescription, 0x11},
    {83, "ClearEffects", "&Clear effects", kNoDescription, 0x11},
    {84, "DoubleSelection", "&Double length", kNoDescription, 0x11},
    {85, "HalveSelection", "&Halve length", kNoDescription, 0x11},
    {86, "CycleEditMode", "Switch edit &mode", kNoDescription, 0x20},
    {75, "GoToInstrument", "&Go to instrument/sample", kNoDescription, 0x8},
    {291, "EditAnnotation", "&Create/edit annotation", kNoDescription, 0x11},
    {300, "ApplyFormula", "Apply formula", kNoDescription, 0x11},
    {302, "ClearFormula", "Clear formula", kNoDescription, 0x11},
    {307, "InsertChannel", "Insert Channel", kNoDescription, 0x11},
    {308, "DeleteChannel", "Delete Channel", kNoDescription, 0x11},
    {179, "NoteInsert", "Insert Note", kNoDescription, 0x1},
    {183, "RowInsert", "Insert Row", kNoDescription, 0x1},
};
// Rows under "PatternEditor.Pattern.NoteEntry". The 29 notes from C-0 (95) to E-2 (123) rise by
// one id per semitone, so an id is 95 + 12 * octave + semitone: F#1 is 95 + 12 + 6 = 113.
// Inserting a note in the middle would break that run. Names may contain '-' and '#' but not '.',
// because findIgnoringCase cuts a path at its last dot. The default keys follow a piano layout on
// two keyboard rows: z, s, x give C-0, C#0, D-0, and q starts again at C-1.
constexpr CommandDescriptor kNoteEntryTable[] = {
    {95, "C-0", "C-0", kNoDescription, 0xA01},
    {96, "C#0", "C#0", kNoDescription, 0xA01},
    {97, "D-0", "D-0", kNoDescription, 0xA01},
    {98, "D#0", "D#0", kNoDescription, 0xA01},
    {99, "E-0", "E-0", kNoDescription, 0xA01},
    {100, "F-0", "F-0", kNoDescription, 0xA01},
    {101, "F#0", "F#0", kNoDescription, 0xA01},
    {102, "G-0", "G-0", kNoDescription, 0xA01},
    {103, "G#0", "G#0", kNoDescription, 0xA01},
    {104, "A-0", "A-0", kNoDescription, 0xA01},
    {105, "A#0", "A#0", kNoDescription, 0xA01},
    {106, "B-0", "B-0", kNoDescription, 0xA01},
    {107, "C-1", "C-1", kNoDescription, 0xA01},
    {108, "C#1", "C#1", kNoDescription, 0xA01},
    {109, "D-1", "D-1", kNoDescription, 0xA01},
    {110, "D#1", "D#1", kNoDescription, 0xA01},
    {111, "E-1", "E-1", kNoDescription, 0xA01},
    {112, "F-1", "F-1", kNoDescription, 0xA01},
    {113, "F#1", "F#1", kNoDescription, 0xA01},
    {114, "G-1", "G-1", kNoDescription, 0xA01},
    {115, "G#1", "G#1", kNoDescription, 0xA01},
    {116, "A-1", "A-1", kNoDescription, 0xA01},
    {117, "A#1", "A#1", kNoDescription, 0xA01},
    {118, "B-1", "B-1", kNoDescription, 0xA01},
    {119, "C-2", "C-2", kNoDescription, 0xA01},
    {120, "C#2", "C#2", kNoDescription, 0xA01},
    {121, "D-2", "D-2", kNoDescription, 0xA01},
    {122, "D#2", "D#2", kNoDescription, 0xA01},
    {123, "E-2", "E-2", kNoDescription, 0xA01},
    {124, "NoteClear", "Clear note/column", kNoDescription, 0x1},
    {125, "NoteMask", "Toggle column mark", kNoDescription, 0x20},
    {126, "NoteOff", "Note Off (===)", kNoDescription, 0xA01},
    {127, "NoteCut", "Note Cut (^^^)", kNoDescription, 0xA01},
    {128, "NoteDitto", "Note Ditto (\"\"\")", kNoDescription, 0xA01},
    {129, "NoteAudition", "Audition Note", kNoDescription, 0x800},
    {130, "RowAudition", "Audition Row", kNoDescription, 0x800},
};

// Each context is the full dotted prefix, not just its last part, and the empty text is the root.
// The four texts differ, so a path can match at most one table. An array that is not entered here
// is invisible to both findIgnoringCase and tables(). The order runs from the outermost context to
// the innermost, and each context is itself a row in the table before it: "PatternEditor.Pattern"
// as a path finds the row Pattern (38) in the "PatternEditor" table.
constexpr Table kTables[] = {
    {"", kRootTable},
    {"PatternEditor", kPatternEditorTable},
    {"PatternEditor.Pattern", kPatternTable},
    {"PatternEditor.Pattern.NoteEntry", kNoteEntryTable},
};
// Stops the build when a row is lost or added by accident, for instance in a merge. A deliberate
// change has to adjust the matching count in the same edit. Only the number of rows is checked: a
// wrong id, a misspelled name or two rows swapped would still compile.
static_assert(std::size(kRootTable) == 21 && std::size(kPatternEditorTable) == 53 && std::size(kPatternTable) == 41 &&
              std::size(kNoteEntryTable) == 36);

// The ids 1, 0 and -1 of these three descriptors are used by no table row (the lowest there is 2),
// so an id alone tells them from ordinary commands.
constexpr CommandDescriptor kRoot = {1, "Global", "Default", kNoDescription, 0};
// Kept out of kTables, so the path "None" is not found by findIgnoringCase, which reports a
// missing command with a null pointer and not with this descriptor.
constexpr CommandDescriptor kNone = {0, "None", "<None>", kNoDescription, 0};
// The negative id means that ids need a signed type; stored as unsigned, -1 would turn into a
// large positive number and no longer compare as the same id after widening.
constexpr CommandDescriptor kIgnored = {-1, "Ignored", "<Ignored>", kNoDescription, 0};

// {character, virtual key, modifiers, translated, released, repeat}. A default's translated
// byte is the character only for the typed-symbol rows, so that those answer to whatever keys
// type the symbol; every other row answers only to its own key and modifiers. Bytes 0xA1,
// 0xA7, 0xAC, 0xB1 and 0xB4 are the code page 1252 characters the scheme files store.
constexpr KeyBinding kDefaults[] = {
    {"HelpKeyboard", {0, 40, 1, 255, 0, 0}},  // Shift-F1
    {"HelpContext", {0, 40, 0, 255, 0, 0}},  // F1
    {"HelpKeyboard", {'k', 0, 8, 255, 0, 0}},  // Ctrl-k
    {"HelpContext", {'h', 0, 8, 255, 0, 0}},  // Ctrl-h
    {"Copy", {'c', 0, 8, 255, 0, 0}},  // Ctrl-c
    {"Cut", {'x', 0, 8, 255, 0, 0}},  // Ctrl-x
    {"Paste", {'v', 0, 8, 255, 0, 0}},  // Ctrl-v
    {"PatternEditor.Pattern.Mix", {'m', 0, 8, 255, 0, 0}},  // Ctrl-m
    {"PatternEditor.Pattern.Overwrite", {'v', 0, 10, 255, 0, 0}},  // Ctrl-Alt-v
    {"PatternEditor.Pattern.OverwriteHighlights", {'v', 0, 9, 255, 0, 0}},  // Ctrl-Shift-v
    {"PatternEditor.Pattern.PasteExternal", {'v', 0, 9, 255, 0, 0}},  // Ctrl-Shift-v
    {"PatternEditor.Pattern.SelectChannel", {'a', 0, 8, 255, 0, 0}},  // Ctrl-a
    {"PatternEditor.Pattern.SelectAll", {'a', 0, 8, 255, 0, 0}},  // Ctrl-a
    {"PatternEditor.Pattern.SelectionStart", {'b', 0, 2, 255, 0, 0}},  // Alt-b
    {"PatternEditor.Pattern.SelectionEnd", {'e', 0, 2, 255, 0, 0}},  // Alt-e
    {"PatternEditor.Pattern.SelectBlock", {'b', 0, 8, 255, 0, 0}},  // Ctrl-b
    {"PatternEditor.Pattern.SelectNone", {'u', 0, 8, 255, 0, 0}},  // Ctrl-u
    {"PatternEditor.Pattern.SelectionSwap", {'y', 0, 8, 255, 0, 0}},  // Ctrl-y
    {"NewProject", {'n', 0, 8, 255, 0, 0}},  // Ctrl-n
    {"OpenProject", {'o', 0, 8, 255, 0, 0}},  // Ctrl-o
    {"SaveProject", {'s', 0, 8, 255, 0, 0}},  // Ctrl-s
    {"SaveProjectAs", {'s', 0, 9, 255, 0, 0}},  // Ctrl-Shift-s
    {"PatternEditor.Undo", {'z', 0, 8, 255, 0, 0}},  // Ctrl-z
    {"PatternEditor.Redo", {'z', 0, 9, 255, 0, 0}},  // Ctrl-Shift-z
    {"PatternEditor.CommandHistory", {'z', 0, 10, 255, 0, 0}},  // Ctrl-Alt-z
    {"PatternEditor.ToggleLog", {'l', 0, 8, 255, 0, 0}},  // Ctrl-l
    {"OpenProject", {0, 48, 0, 255, 0, 0}},  // F9
    {"SaveProjectAs", {0, 49, 0, 255, 0, 0}},  // F10
    {"PlaySong", {0, 44, 0, 255, 0, 0}},  // F5
    {"PlayVideo", {0, 44, 8, 255, 0, 0}},  // Ctrl-F5
    {"PlayVideo", {0, 44, 1, 255, 0, 0}},  // Shift-F5
    {"PlayPattern", {0, 45, 0, 255, 0, 0}},  // F6
    {"PlayPatternFromCursor", {0, 45, 8, 255, 0, 0}},  // Ctrl-F6
    {"PlayFromCursor", {0, 46, 0, 255, 0, 0}},  // F7
    {"Reset", {0, 47, 0, 255, 0, 1}},  // F8
    {"Stop", {0, 47, 0, 255, 0, 0}},  // F8
    {"PatternEditor.PlayPattern", {0, 7, 2, 255, 0, 0}},  // Alt-Space
    {"PatternEditor.PlayPatternFromCursor", {0, 7, 0, 255, 0, 0}},  // Space
    {"Reset", {0, 7, 8, 255, 0, 1}},  // Ctrl-Space
    {"Stop", {0, 7, 8, 255, 0, 0}},  // Ctrl-Space
    {"PatternEditor", {0, 41, 0, 255, 0, 0}},  // F2
    {"PatternEditor.Channels", {0, 42, 0, 255, 0, 0}},  // F3
    {"BaseOctaveDown", {0, 39, 0, 255, 0, 0}},  // NumPad /
    {"BaseOctaveUp", {0, 34, 0, 255, 0, 0}},  // NumPad *
    {"BaseOctaveDown", {'-', 0, 8, 255, 0, 0}},  // Ctrl--
    {"BaseOctaveUp", {'=', 0, 8, 255, 0, 0}},  // Ctrl-=
    {"PatternEditor.PatternOptions", {0, 41, 0, 255, 0, 0}},  // F2
    {"PatternEditor.PatternImages", {'$', 0, 0, '$', 0, 0}},  // $
    {"PatternEditor.Mute", {'9', 0, 2, 255, 0, 0}},  // Alt-9
    {"PatternEditor.Mute", {'m', 0, 2, 255, 0, 0}},  // Alt-m
    {"PatternEditor.Solo", {'0', 0, 2, 255, 0, 0}},  // Alt-0
    {"PatternEditor.Solo", {'m', 0, 3, 255, 0, 0}},  // Alt-Shift-m
    {"PatternEditor.MuteChannel1", {'1', 0, 2, 255, 0, 0}},  // Alt-1
    {"PatternEditor.MuteChannel2", {'2', 0, 2, 255, 0, 0}},  // Alt-2
    {"PatternEditor.MuteChannel3", {'3', 0, 2, 255, 0, 0}},  // Alt-3
    {"PatternEditor.MuteChannel4", {'4', 0, 2, 255, 0, 0}},  // Alt-4
    {"PatternEditor.MuteChannel5", {'5', 0, 2, 255, 0, 0}},  // Alt-5
    {"PatternEditor.MuteChannel6", {'6', 0, 2, 255, 0, 0}},  // Alt-6
    {"PatternEditor.MuteChannel7", {'7', 0, 2, 255, 0, 0}},  // Alt-7
    {"PatternEditor.MuteChannel8", {'8', 0, 2, 255, 0, 0}},  // Alt-8
    {"PatternEditor.UndoCheckpoint", {0, 1, 2, 255, 0, 0}},  // Alt-Back
    {"PatternEditor.InstrumentUp", {'>', 0, 0, '>', 0, 0}},  // >
    {"PatternEditor.InstrumentDown", {'<', 0, 0, '<', 0, 0}},  // <
    {"PatternEditor.CentraliseCursor", {'c', 0, 2, 255, 0, 0}},  // Alt-c
    {"PatternEditor.FollowPattern", {'f', 0, 8, 255, 0, 0}},  // Ctrl-f
    {"PatternEditor.ToggleInfoBar", {'?', 0, 0, '?', 0, 0}},  // ?
    {"PatternEditor.BaseOctaveMenu", {'o', 0, 2, 255, 0, 0}},  // Alt-o
    {"PatternEditor.MidiInMode", {'m', 0, 10, 255, 0, 0}},  // Ctrl-Alt-m
    {"PatternEditor.InstrumentToChannel", {'i', 0, 3, 255, 0, 0}},  // Alt-Shift-i
    {"PatternEditor.PickUpInstrumentNote", {0, 19, 1, 255, 0, 0}},  // Shift-Enter
    {"PatternEditor.Pattern.PickUpNote", {0, 19, 1, 255, 0, 0}},  // Shift-Enter
    {"PatternEditor.Pattern.NoteInsert", {0, 19, 0, 255, 0, 0}},  // Enter
    {"PatternEditor.Pattern.RowInsert", {0, 19, 2, 255, 0, 0}},  // Alt-Enter
    {"PatternEditor.Pattern.NoteInsert", {0, 21, 0, 255, 0, 0}},  // Insert
    {"PatternEditor.Pattern.RowInsert", {0, 21, 2, 255, 0, 0}},  // Alt-Insert
    {"PatternEditor.ToggleZoom", {'#', 0, 0, '#', 0, 0}},  // #
    {"PatternEditor.MidiInMode", {'m', 0, 9, 255, 0, 0}},  // Ctrl-Shift-m
    {"PatternEditor.Pattern.TransposeUp", {'q', 0, 2, 255, 0, 0}},  // Alt-q
    {"PatternEditor.Pattern.TransposeDown", {'a', 0, 2, 255, 0, 0}},  // Alt-a
    {"PatternEditor.Pattern.TransposeUpOctave", {'q', 0, 3, 255, 0, 0}},  // Alt-Shift-q
    {"PatternEditor.Pattern.TransposeDownOctave", {'a', 0, 3, 255, 0, 0}},  // Alt-Shift-a
    {"PatternEditor.Pattern.DoubleSelection", {'d', 0, 2, 255, 0, 0}},  // Alt-d
    {"PatternEditor.Pattern.HalveSelection", {'h', 0, 2, 255, 0, 0}},  // Alt-h
    {"PatternEditor.Pattern.CycleEditMode", {'`', 0, 0, '`', 0, 0}},  // `
    {"PatternEditor.Pattern.CycleEditMode", {'\'', 0, 0, '\'', 0, 0}},  // '
    {"PatternEditor.Pattern.CycleEditMode", {0xB4, 0, 0, 0xB4, 0, 0}},  // 0xB4
    {"PatternEditor.Pattern.EditAnnotation", {'@', 0, 0, '@', 0, 0}},  // @
    {"PatternEditor.Pattern.CopyAudio", {'c', 0, 9, 255, 0, 0}},  // Ctrl-Shift-c
    {"PatternEditor.OpenFormula", {'=', 0, 0, 255, 0, 0}},  // =
    {"PatternEditor.SelectionFormula", {'=', 0, 1, 255, 0, 0}},  // Shift-=
    {"PatternEditor.ShowFormula", {'=', 0, 3, 255, 0, 0}},  // Alt-Shift-=
    {"PatternEditor.EditMacros", {'=', 0, 9, 255, 0, 0}},  // Ctrl-Shift-=
    {"PatternEditor.EditEvents", {'=', 0, 10, 255, 0, 0}},  // Ctrl-Alt-=
    {"PatternEditor.Pattern.ClearFormula", {'=', 0, 11, 255, 0, 2}},  // Ctrl-Alt-Shift-=
    {"PatternEditor.OpenFormula", {0xA7, 0, 0, 255, 0, 0}},  // 0xA7
    {"PatternEditor.SelectionFormula", {0xA7, 0, 1, 255, 0, 0}},  // Shift-0xA7
    {"PatternEditor.ShowFormula", {0xB1, 0, 3, 255, 0, 0}},  // Alt-Shift-0xB1
    {"PatternEditor.EditMacros", {0xA7, 0, 9, 255, 0, 0}},  // Ctrl-Shift-0xA7
    {"PatternEditor.EditEvents", {0xA7, 0, 4, 255, 0, 0}},  // Cmd-0xA7
    {"PatternEditor.Pattern.ApplyFormula", {0xA7, 0, 10, 255, 0, 0}},  // Ctrl-Alt-0xA7
    {"PatternEditor.Pattern.ClearFormula", {0xA7, 0, 11, 255, 0, 2}},  // Ctrl-Alt-Shift-0xA7
    {"PatternEditor.OpenFormula", {0xA1, 0, 0, 255, 0, 0}},  // 0xA1
    {"PatternEditor.SelectionFormula", {0xA1, 0, 1, 255, 0, 0}},  // Shift-0xA1
    {"PatternEditor.ShowFormula", {0xA1, 0, 3, 255, 0, 0}},  // Alt-Shift-0xA1
    {"PatternEditor.EditMacros", {0xA1, 0, 9, 255, 0, 0}},  // Ctrl-Shift-0xA1
    {"PatternEditor.EditEvents", {0xA1, 0, 4, 255, 0, 0}},  // Cmd-0xA1
    {"PatternEditor.Pattern.ApplyFormula", {0xA1, 0, 10, 255, 0, 0}},  // Ctrl-Alt-0xA1
    {"PatternEditor.Pattern.ClearFormula", {0xA1, 0, 2, 255, 0, 0}},  // Alt-0xA1
    {"PatternEditor.OpenFormula", {0xAC, 0, 0, 255, 0, 0}},  // 0xAC
    {"PatternEditor.SelectionFormula", {0xAC, 0, 1, 255, 0, 0}},  // Shift-0xAC
    {"PatternEditor.ShowFormula", {0xAC, 0, 3, 255, 0, 0}},  // Alt-Shift-0xAC
    {"PatternEditor.EditMacros", {0xAC, 0, 9, 255, 0, 0}},  // Ctrl-Shift-0xAC
    {"PatternEditor.EditEvents", {0xAC, 0, 4, 255, 0, 0}},  // Cmd-0xAC
    {"PatternEditor.Pattern.ApplyFormula", {0xAC, 0, 10, 255, 0, 0}},  // Ctrl-Alt-0xAC
    {"PatternEditor.Pattern.ClearFormula", {0xAC, 0, 2, 255, 0, 0}},  // Alt-0xAC
    {"PatternEditor.ShowDependencies", {'d', 0, 8, 255, 0, 0}},  // Ctrl-d
    {"PatternEditor.Pattern.NoteEntry.C-0", {'z', 0, 0, 255, 0, 0}},  // z
    {"PatternEditor.Pattern.NoteEntry.C#0", {'s', 0, 0, 255, 0, 0}},  // s
    {"PatternEditor.Pattern.NoteEntry.D-0", {'x', 0, 0, 255, 0, 0}},  // x
    {"PatternEditor.Pattern.NoteEntry.D#0", {'d', 0, 0, 255, 0, 0}},  // d
    {"PatternEditor.Pattern.NoteEntry.E-0", {'c', 0, 0, 255, 0, 0}},  // c
    {"PatternEditor.Pattern.NoteEntry.F-0", {'v', 0, 0, 255, 0, 0}},  // v
    {"PatternEditor.Pattern.NoteEntry.F#0", {'g', 0, 0, 255, 0, 0}},  // g
    {"PatternEditor.Pattern.NoteEntry.G-0", {'b', 0, 0, 255, 0, 0}},  // b
    {"PatternEditor.Pattern.NoteEntry.G#0", {'h', 0, 0, 255, 0, 0}},  // h
    {"PatternEditor.Pattern.NoteEntry.A-0", {'n', 0, 0, 255, 0, 0}},  // n
    {"PatternEditor.Pattern.NoteEntry.A#0", {'j', 0, 0, 255, 0, 0}},  // j
    {"PatternEditor.Pattern.NoteEntry.B-0", {'m', 0, 0, 255, 0, 0}},  // m
    {"PatternEditor.Pattern.NoteEntry.C-1", {'q', 0, 0, 255, 0, 0}},  // q
    {"PatternEditor.Pattern.NoteEntry.C#1", {'2', 0, 0, 255, 0, 0}},  // 2
    {"PatternEditor.Pattern.NoteEntry.D-1", {'w', 0, 0, 255, 0, 0}},  // w
    {"PatternEditor.Pattern.NoteEntry.D#1", {'3', 0, 0, 255, 0, 0}},  // 3
    {"PatternEditor.Pattern.NoteEntry.E-1", {'e', 0, 0, 255, 0, 0}},  // e
    {"PatternEditor.Pattern.NoteEntry.F-1", {'r', 0, 0, 255, 0, 0}},  // r
    {"PatternEditor.Pattern.NoteEntry.F#1", {'5', 0, 0, 255, 0, 0}},  // 5
    {"PatternEditor.Pattern.NoteEntry.G-1", {'t', 0, 0, 255, 0, 0}},  // t
    {"PatternEditor.Pattern.NoteEntry.G#1", {'6', 0, 0, 255, 0, 0}},  // 6
    {"PatternEditor.Pattern.NoteEntry.A-1", {'y', 0, 0, 255, 0, 0}},  // y
    {"PatternEditor.Pattern.NoteEntry.A#1", {'7', 0, 0, 255, 0, 0}},  // 7
    {"PatternEditor.Pattern.NoteEntry.B-1", {'u', 0, 0, 255, 0, 0}},  // u
    {"PatternEditor.Pattern.NoteEntry.C-2", {'i', 0, 0, 255, 0, 0}},  // i
    {"PatternEditor.Pattern.NoteEntry.C#2", {'9', 0, 0, 255, 0, 0}},  // 9
    {"PatternEditor.Pattern.NoteEntry.D-2", {'o', 0, 0, 255, 0, 0}},  // o
    {"PatternEditor.Pattern.NoteEntry.D#2", {'0', 0, 0, 255, 0, 0}},  // 0
    {"PatternEditor.Pattern.NoteEntry.E-2", {'p', 0, 0, 255, 0, 0}},  // p
    {"PatternEditor.Pattern.NoteEntry.NoteClear", {'.', 0, 0, '.', 0, 0}},  // .
    {"PatternEditor.Pattern.NoteEntry.NoteMask", {',', 0, 0, ',', 0, 0}},  // ,
    {"PatternEditor.Pattern.NoteEntry.NoteOff", {'`', 0, 0, '`', 0, 0}},  // `
    {"PatternEditor.Pattern.NoteEntry.NoteCut", {'1', 0, 0, 255, 0, 0}},  // 1
    {"PatternEditor.Pattern.NoteEntry.NoteDitto", {'1', 0, 1, 255, 0, 0}},  // Shift-1
    {"PatternEditor.Pattern.NoteEntry.NoteAudition", {'4', 0, 0, 255, 0, 0}},  // 4
    {"PatternEditor.Pattern.NoteEntry.RowAudition", {'8', 0, 0, 255, 0, 0}},  // 8
};
// Guards the row count only; paths are not checked against the command tables. For a new row, the
// modifiers field is a sum of 1 for Shift, 2 for Alt, 4 for Cmd and 8 for Ctrl, so Ctrl-Alt-Shift
// is 8 + 2 + 1 = 11. Either the character or the virtual key is set and the other is 0. Letters
// are written in lower case even with Shift: Ctrl-Shift-s is 's' with 9. A row for a typed symbol
// repeats the character as its translated byte, as '$' does; the others hold 255 there.
static_assert(std::size(kDefaults) == 152);

}  // namespace

// Returns the same object on each call, as do the two functions after it, so callers may compare
// addresses as well as ids. The descriptors have internal linkage, which makes these functions the
// way in for other source files.
const CommandDescriptor& root() { return kRoot; }
const CommandDescriptor& none() { return kNone; }
const CommandDescriptor& ignored() { return kIgnored; }

// The span refers to static data and stays valid for the whole run, so it can be kept without a
// copy. Going through it visits the commands listed twice, such as PlayPattern, once under each
// context.
std::span<const Table> tables() { return kTables; }
// This is a list of pairs and not a one-to-one map. One command may have several keys: OpenProject
// has Ctrl-o and F9. One key may also serve several commands: F8 appears for Reset with repeat 1
// and for Stop with repeat 0, while F2 appears for PatternEditor and PatternEditor.PatternOptions
// with identical key fields. Code that stores the rows by key alone would therefore lose some of
// them.
std::span<const KeyBinding> defaultShortcuts() { return kDefaults; }

// Splits the path at its last dot, picks the table whose context equals the front part, then scans
// its rows for the rest. "patterneditor.pattern.MIX" gives the context "patterneditor.pattern" and
// the name "MIX", and so finds the row Mix (25). The match has to be complete on both sides; a
// prefix or a bare "Mix" finds nothing, since Mix is not a root command. The pointer refers to
// static data, so the caller neither frees it nor has to keep the path text alive.
const CommandDescriptor* findIgnoringCase(std::string_view path) {
    // The last dot is the right one because contexts contain dots themselves while command names
    // do not.
    const std::size_t dot = path.rfind('.');
    // Without a dot the context is empty, which selects the root table. The npos case needs its
    // own branch: substr(0, npos) would return the whole path as the context.
    const std::string_view context = dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
    // A path that ends in a dot leaves an empty name. No row has one, so the search then ends with
    // null, as it does for an empty path.
    const std::string_view name = dot == std::string_view::npos ? path : path.substr(dot + 1);
    for (const Table& table : kTables) {
        // Contexts are compared with the same ASCII folding as names, so paths written in another
        // case still match, and the result does not depend on the locale.
        if (!ascii::equalsIgnoringCase(table.context, context)) continue;
        // A linear scan is enough for tables this small, the longest having 53 rows, and it leaves
        // the rows free to stand in any order.
        for (const CommandDescriptor& row : table.rows)
            if (ascii::equalsIgnoringCase(row.name, name)) return &row;
    }
    // Reached when the context is unknown and also when the context exists but has no such name;
    // the caller cannot tell the two apart. Callers must test for null before using the result, as
    // a path may come from text that names no built-in command.
    return nullptr;
}

}  // namespace TQ::CommandTables
