/*
 * Draws the shortcuts panel and runs it from the keyboard: onKey is a state machine over
 * countdown, recorded and focus, and draw shows whatever state it left. Enter starts a timed
 * recording, onTimer counts it down to 0, and a second Enter stores the key through assign, while
 * Esc cancels. Edits go straight into the process-wide scheme, so the conflict table, which is
 * derived from it, has to be rebuilt after each change to the shortcuts. Loading a file or the
 * defaults also rebuilds the tree, as its nodes mirror the scheme's commands.
 */
#include "ui/shell/KeyboardShortcuts.h"

#include "engine/support/MessageSink.h"
#include "platform/Desktop.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "ui/shell/DUVorudCommand.h"
#include "ui/shell/DUVorudCommandScheme.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace TQ {

namespace {

namespace Vk {
// These are VST virtual key codes. Enter has two, 4 and 19, and the panel accepts both wherever it
// asks for Enter. The arrows appear in onKey as bare numbers, 11 to 14.
constexpr int kBack = 1, kTab = 2, kReturn = 4, kEscape = 6, kSpace = 7, kEnter = 19, kDelete = 22, kF1 = 40,
              kShift = 54, kControl = 55, kAlt = 56;
}

constexpr RGBA kWhite = 0xFFFFFFFF, kUnderList = 0x404040FF, kHelpText = 0xC0C0C0FF, kStatusBox = 0x800000FF,
               kConflictBox = 0x4F3131FF, kConflictHead = 0xFF7F7FFF, kConflictLine = 0x9E6262FF;
constexpr int kUnit = 4, kFontSize = 12;

// Drops each '&' from a label, so "&Save" becomes "Save". A null label gives an empty string.
std::string withoutAmpersands(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p)
        if (*p != '&') out += *p;
    return out;
}

// Adds the commands below `command` depth first, so the tree keeps the scheme's order and nesting.
// The command itself gets no node here: rebuildTree has already made one for the scheme.
void addCommands(DUVorudTreeview& tree, const DUVorudCommand& command, TreeNodeT* under) {
    for (const DUVorudCommand& child : command.children) {
        // The node carries the command's name because selectedCommand hands it back to the
        // scheme's find. The label text is a temporary that ends with this statement.
        TreeNodeT* node = tree.addNode(child.id, child.name, withoutAmpersands(child.label).c_str(), under);
        addCommands(tree, child, node);
    }
}

// Callers pass 0 when the file work begins and -1 once it has completed or been cancelled.
// Failures do not come through here but are posted as log messages.
void status(const char* text, float value) { postMessage(text, kStatusMessage, value); }

}  // namespace

DUVorudKeyboardUI2::DUVorudKeyboardUI2(DUVorudEditor* owner) : DUVorudUI(owner, nullptr) {
    std::string documents;
    // The user's documents folder is where scheme files are looked for first.
    if (getDocumentsPath(documents, "")) folder = documents;
    // The tree must exist before anything else is called: selectPath follows schemeNode_ without
    // testing it for null.
    rebuildTree();
    rebuildConflicts(DUVorudCommandScheme::Default());
}

// A recording may still be running when the panel goes, so its timer is stopped first.
DUVorudKeyboardUI2::~DUVorudKeyboardUI2() { stop(); }

// Clearing the tree discards the old nodes, so schemeNode_ is set anew at once and the selection
// returns to the scheme. A caller that wants another command selected has to select it again
// afterwards.
void DUVorudKeyboardUI2::rebuildTree() {
    tree.clear();
    DUVorudCommandScheme& scheme = DUVorudCommandScheme::Default();
    schemeNode_ = tree.addNode(0, "", scheme.name.c_str());
    schemeNode_->expanded = true;
    addCommands(tree, scheme, schemeNode_);
    tree.select(schemeNode_);
}

// No selection, the scheme's node and the tree's own root all stand for the scheme itself.
// Otherwise the command is looked up by name, and callers test the result for null.
const DUVorudCommand* DUVorudKeyboardUI2::selectedCommand() {
    TreeNodeT* node = tree.getSelected();
    DUVorudCommandScheme& scheme = DUVorudCommandScheme::Default();
    if (!node || node == schemeNode_ || node == tree.getRoot()) return &scheme;
    return scheme.find(node->name);
}

namespace {
// Searches depth first, a child before its own children, and returns the first match, or null when
// the subtree holds none.
TreeNodeT* findNamed(TreeNodeT* node, const std::string& name) {
    for (TreeNodeT* child : node->children) {
        if (name == child->name) return child;
        if (TreeNodeT* found = findNamed(child, name)) return found;
    }
    return nullptr;
}
}  // namespace

bool DUVorudKeyboardUI2::selectPath(const std::string& path) {
    TreeNodeT* node = path.empty() ? schemeNode_ : findNamed(schemeNode_, path);
    if (!node) return false;
    // Every ancestor is opened, since a selected node inside a closed branch would not show.
    for (TreeNodeT* up = node->parent; up; up = up->parent) up->expanded = true;
    tree.select(node);
    // The old row belonged to another command's list.
    listRow = 0;
    setDirty(true);
    return true;
}

std::vector<std::string> DUVorudKeyboardUI2::rows() {
    std::vector<std::string> out;
    if (const DUVorudCommand* c = selectedCommand())
        for (const KeyCode& k : c->shortcuts) out.push_back(k.toString());
    // This row is present even for a command without shortcuts, so the list is never empty and its
    // index equals the number of shortcuts.
    out.emplace_back("(new shortcut)");
    return out;
}

std::string DUVorudKeyboardUI2::recordedText() const {
    // A key that types a character shows both forms, the character in quotes and the key's own
    // text in brackets.
    if (recorded.producesCharacter())
        return std::string("'") + static_cast<char>(recorded.translated) + "' (" + recorded.toString(true) + ")";
    return recorded.toString();
}

// Paints back to front: the status box covers the help area and the conflict box covers the lower
// half of the list, so the order of the blocks matters. It also brings listRow back into range.
void DUVorudKeyboardUI2::draw(IDrawContext* ctx) {
    Rect r = rect;
    const int w = r.right - r.left, h = r.bottom - r.top;
    drawPanelFrame(ctx, r, "Keyboard Shortcuts");
    const int x0 = rect.left, y0 = rect.top;
    const Rect treeBox{x0 + 4 * kUnit, y0 + 11 * kUnit, x0 + 100 * kUnit, y0 + h - 10 * kUnit - kFontSize};
    const Rect list{treeBox.right + 4 * kUnit, treeBox.top + 13 * kUnit, x0 + w - 3 * kUnit, y0 + h - 18 * kUnit};
    const Corner round{kUnit, kUnit};
    ctx->setColours(kWhite, kUnderList);
    ctx->fillRoundRect({treeBox.left - kUnit, treeBox.top - kUnit, treeBox.right + kUnit, treeBox.bottom + kUnit}, round);
    Rect placed = treeBox;
    tree.setBounds(placed);
    tree.draw(ctx, Value::integer(0), focus == 0);
    ctx->fillRoundRect({list.left - kUnit, treeBox.top - kUnit, x0 + w - 2 * kUnit, treeBox.bottom + kUnit}, round);

    const DUVorudCommand* command = selectedCommand();
    // The scheme is recognised by address, because selectedCommand returns the scheme object
    // itself for the root.
    const bool isRoot = command == &DUVorudCommandScheme::Default();
    ctx->setFontColour(kWhite);
    ctx->setFontSize(kFontSize);
    ctx->setFontStyle(FontStyle::kBold);
    const std::string title = isRoot ? DUVorudCommandScheme::Default().name : withoutAmpersands(command ? command->label : "");
    ctx->drawTextAt(title.c_str(), list.left, treeBox.top + 4 * kUnit, -1);
    ctx->setFontStyle(0);
    // Integer arithmetic gives 12 * 14 / 16 = 10 for the smaller text.
    ctx->setFontSize(kFontSize * 14 / 16);
    const std::string where = isRoot ? std::string("(scheme)") : "(" + (command ? command->path : std::string()) + ")";
    ctx->drawTextAt(where.c_str(), list.left, treeBox.top + 8 * kUnit, -1);

    ctx->setFontSize(kFontSize);
    const std::vector<std::string> lines = rows();
    // The list may have shrunk since the row was chosen: row 2 with one shortcut left, so two
    // rows, becomes row 1. The upper bound cannot fall below 0, as rows() returns at least one
    // line.
    listRow = std::clamp(listRow, 0, static_cast<int>(lines.size()) - 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // y is the text's baseline, 14 units apart. The highlight runs from y - 12 to y + 2, so
        // neighbouring rows meet without a gap.
        const int y = list.top + static_cast<int>(i + 1) * (kFontSize + 2);
        if (static_cast<int>(i) == listRow && focus == 1) ctx->fillRect({list.left, y - kFontSize, list.right, y + 2});
        ctx->drawTextAt(lines[i].c_str(), list.left + kUnit, y, -1);
    }
    // Under the list: the help lines, or the recording's status over them.
    const Rect under{list.left, list.bottom + kUnit, list.right, list.bottom + 9 * kUnit};
    ctx->setColours(kHelpText, kUnderList);
    ctx->fillRect(under);
    ctx->setFontSize(kFontSize * 14 / 16);
    const bool recording = countdown >= 1;
    if (recording || !recorded.empty()) {
        ctx->setColours(kWhite, kStatusBox);
        ctx->fillRect(under);
        ctx->setFontStyle(FontStyle::kBold);
        std::string head;
        if (recording) head = recorded.empty() ? "Please enter a shortcut using the keyboard..." : recordedText();
        else if (recorded.producesCharacter()) head = "Assign " + recordedText() + " to current command?";
        else head = "Assign [" + recordedText() + "] to current command?";
        ctx->drawTextAt(head.c_str(), under.left + kUnit, under.top + 4 * kUnit, -1);
        ctx->setFontStyle(0);
        if (recording) {
            const int inner = under.right - under.left - 2 * kUnit;
            ctx->setColours(kWhite, kWhite);
            // The bar shrinks with the time left: an inner width of 200 at countdown 10 gives 200
            // * 10 / 40 = 50. Multiplying first keeps the integer division from rounding to 0.
            ctx->fillRect({under.left + kUnit, under.bottom - 2 * kUnit, under.left + kUnit + inner * countdown / kRecordTicks,
                           under.bottom - kUnit});
        } else {
            ctx->drawTextAt("Press [Enter] to confirm, [Esc] to cancel.", under.left + kUnit, under.top + 8 * kUnit, -1);
        }
    } else {
        ctx->drawTextAt("[Enter] Record shortcut", under.left + kUnit, under.top + 4 * kUnit, -1);
        ctx->drawTextAt("[Backspace] Remove shortcut", under.left + kUnit, under.top + 8 * kUnit, -1);
    }
    // The buttons.
    ctx->setColours(kWhite, 0);
    ctx->setFontSize(kFontSize);
    const int buttonTop = y0 + h - 3 * kUnit - (4 * kUnit + kFontSize);
    ctx->drawTextAt(focus == 2 && fileButton == 0 ? "[Load]" : "Load", x0 + 3 * kUnit, buttonTop + kFontSize, -1);
    ctx->drawTextAt(focus == 2 && fileButton == 1 ? "[Save]" : "Save", x0 + 26 * kUnit, buttonTop + kFontSize, -1);
    ctx->drawTextAt(focus == 3 ? "[Defaults]" : "Defaults", treeBox.right + kUnit - 24 * kUnit, buttonTop + kFontSize, -1);
    // Other commands on the same keys.
    std::vector<const CommandConflict*> mine;
    // Conflicts are matched by command path, so the scheme's root shows none.
    if (command && !isRoot)
        for (const CommandConflict& c : commandConflicts())
            if (c.command == command->path) mine.push_back(&c);
    if (!mine.empty()) {
        const Rect box{list.left, (list.top + list.bottom) / 2, list.right, list.bottom};
        ctx->setColours(kConflictHead, kConflictBox);
        ctx->fillRect(box);
        ctx->setFontStyle(FontStyle::kBold);
        ctx->drawTextAt("Related commands / possible conflicts:", box.left + kUnit, box.top + kFontSize, -1);
        ctx->setFontStyle(0);
        ctx->setFontColour(kConflictLine);
        int y = box.top + kFontSize;
        for (const CommandConflict* c : mine) {
            y += kFontSize + 2;
            const std::string line = c->other + " (" + c->key.toString(false, true) + ")";
            ctx->drawTextAt(line.c_str(), box.left + kUnit, y, -1);
        }
    }
    setDirty(false);
}

void DUVorudKeyboardUI2::assign() {
    // The cast allows editing in place: the command belongs to the process scheme, which is not
    // const.
    DUVorudCommand* command = const_cast<DUVorudCommand*>(selectedCommand());
    if (!command) return;
    const int row = listRow;
    // With two shortcuts, rows 0 and 1 replace an existing one, while row 2, "(new shortcut)",
    // falls through and adds.
    if (row >= 0 && row < static_cast<int>(command->shortcuts.size()))
        command->shortcuts[static_cast<std::size_t>(row)] = recorded;
    else
        command->addShortcut(recorded);
    rebuildConflicts(DUVorudCommandScheme::Default());
    // Emptying the recorded key takes the question off the panel and lets the next Enter start a
    // new recording.
    recorded = KeyCode{};
}

// The order of the tests sets the priorities. Esc comes before recording, so it always cancels and
// can't be recorded; recording comes before the rest, so Tab, F1 or Backspace can be. Every key is
// reported as handled, even one that did nothing.
Control::Value DUVorudKeyboardUI2::onKey(const KeyCode& key) {
    // Without this, letting go of the Enter that began a recording would itself be recorded.
    if (key.released) return Value::integer(1);
    const int vk = key.virtualKey;
    if (vk == Vk::kEscape) {
        if (countdown >= 0) {
            stop();
            countdown = -1;
            recorded = KeyCode{};
        } else if (recorded.empty()) {
            visible = false;
        } else {
            recorded = KeyCode{};
        }
    } else if (countdown >= 1) {
        // Each key restarts the full time and replaces the one before, so the last key pressed is
        // what remains to confirm.
        countdown = kRecordTicks;
        recorded = key;
        recorded.released = 0;
        if (vk == Vk::kEnter || vk == Vk::kReturn) {
            // Both Enter codes are stored as 19, so a shortcut doesn't depend on which of the two
            // was pressed.
            recorded.virtualKey = Vk::kEnter;
            recorded.repeat = static_cast<std::int16_t>(std::max(0, recorded.repeat - 1));
        }
        // A modifier pressed alone is kept without a virtual key; its modifier bits stay as they
        // came.
        if (vk == Vk::kShift || vk == Vk::kControl || vk == Vk::kAlt) recorded.virtualKey = 0;
    } else if (vk == Vk::kF1 && key.modifiers == 0) {
        showHelp("PR_Keyboard.htm", 0);
    } else if (vk == Vk::kTab) {
        // Adding 3 modulo 4 steps backwards without going negative: from 0, the tree, Shift+Tab
        // reaches 3, the defaults button.
        focus = (focus + ((key.modifiers & KeyModifier::kShift) ? 3 : 1)) % 4;
    } else if (focus == 2) {
        if (vk == 11 || vk == 13) fileButton = vk == 11 ? 0 : 1;  // left, right
        if (vk == Vk::kReturn || vk == Vk::kSpace || vk == Vk::kEnter) {
            if (fileButton == 0) loadScheme();
            else saveScheme();
        }
    } else if (focus == 3) {
        if (vk == Vk::kEnter || vk == Vk::kReturn) loadDefaults();
    } else if (vk == Vk::kBack || vk == Vk::kDelete) {
        DUVorudCommand* command = const_cast<DUVorudCommand*>(selectedCommand());
        // The "(new shortcut)" row has an index equal to the size, so nothing is erased there.
        // After an erase listRow stays put and points at the following row.
        if (command && listRow >= 0 && listRow < static_cast<int>(command->shortcuts.size())) {
            command->shortcuts.erase(command->shortcuts.begin() + listRow);
            rebuildConflicts(DUVorudCommandScheme::Default());
        }
    } else if (vk == Vk::kEnter || vk == Vk::kReturn) {
        if (recorded.empty()) {
            countdown = kRecordTicks;
            recorded = KeyCode{};
            start(50);
        } else {
            assign();
        }
    } else if (focus == 0) {
        tree.onKey(key);
        listRow = 0;
    } else {
        const int last = static_cast<int>(rows().size()) - 1;
        if (vk == 12) listRow = std::max(0, listRow - 1);     // up
        if (vk == 14) listRow = std::min(last, listRow + 1);  // down
    }
    setDirty(true);
    return Value::integer(1);
}

void DUVorudKeyboardUI2::onTimer() {
    // Reaching 0 ends the recording but keeps the recorded key, which then waits for Enter or Esc.
    if (countdown > 0 && --countdown == 0) stop();
    setDirty(true);
}

void DUVorudKeyboardUI2::loadDefaults() {
    if (messageBox("Reset keyboard shortcuts to default settings?", "Load Defaults", MessageBoxType::kYesNo) !=
        MessageBoxAnswer::kYes)
        return;
    // The scheme changes first, since the conflicts and the tree are both built from it.
    DUVorudCommandScheme::Default().loadDefaults();
    listRow = 0;
    rebuildConflicts(DUVorudCommandScheme::Default());
    rebuildTree();
    setDirty(true);
}

namespace {
int chooseSchemeFile(FileDialogRequest::Kind kind, const char* title, const std::string& folder, std::string& path) {
    FileDialogRequest request;
    request.kind = kind;
    request.title = title;
    request.folder = folder;
    request.filters.emplace_back("Keyboard XML Description", "*.xml");
    return fileDialog(request, path);
}
// "/home/a/x.xml" gives "/home/a". A name without a slash gives an empty string, and the callers
// then keep the folder they had.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
}  // namespace

void DUVorudKeyboardUI2::loadScheme() {
    std::string path;
    if (chooseSchemeFile(FileDialogRequest::Kind::open, "Load Keyboard Scheme...", folder, path) != FileDialogAnswer::kChosen) {
        status("Loading keyboard scheme... cancelled.", -1.0f);
        return;
    }
    // Remembered before the file is read, so the next dialog opens there even if loading fails.
    if (!folderOf(path).empty()) folder = folderOf(path);
    status("Loading keyboard scheme...", 0.0f);
    if (DUVorudCommandScheme::Default().loadFile(path.c_str())) {
        status("Loading keyboard scheme... complete.", -1.0f);
        rebuildConflicts(DUVorudCommandScheme::Default());
        rebuildTree();
    } else {
        postMessage("ERROR: Loading keyboard scheme... failed.", kLogMessage, 1.0f);
    }
    listRow = 0;
    setDirty(true);
}

void DUVorudKeyboardUI2::saveScheme() {
    std::string path;
    if (chooseSchemeFile(FileDialogRequest::Kind::save, "Save Keyboard Scheme...", folder, path) != FileDialogAnswer::kChosen) {
        status("Saving keyboard scheme... cancelled.", -1.0f);
        return;
    }
    if (!folderOf(path).empty()) folder = folderOf(path);
    status("Saving keyboard scheme...", 0.0f);
    // Through a temporary file renamed over the target: a failed write leaves the old file, and
    // success is only reported for a file really written.
    const bool written = static_cast<bool>(System::replaceFileWithStream(path, [](std::FILE* f) {
        DUVorudCommandScheme::Default().writeXml(f);
        // A stream's error flag stays set once a write has failed, so one test after writing
        // covers the whole scheme.
        return std::ferror(f) == 0;
    }));
    if (written) status("Saving keyboard scheme... complete.", -1.0f);
    else postMessage("ERROR: Saving keyboard scheme... failed.", kLogMessage, 1.0f);
}

}  // namespace TQ
