/*
 * Searches and edits a tree of commands in which each node holds its children by value and knows
 * its own dotted path. Children are added from tables first; lookups by id or key then scan a
 * node's children and fall back to the process scheme's root, with id 0 standing for a miss, while
 * lookups by path answer null. Changes to shortcuts are announced through shortcutsChanged. The
 * conflict list is separate shared state: rebuildConflicts empties it and lets collectConflicts
 * refill it.
 */
#include "ui/shell/DUVorudCommand.h"

#include "engine/io/XmlElement.h"
#include "ui/shell/DUVorudCommandScheme.h"

#include <algorithm>
#include <utility>

namespace TQ {

namespace {

const DUVorudCommand& root() { return DUVorudCommandScheme::Default(); }

// The path of the context a node lives in: its path cut before the last dot.
std::string_view contextOf(std::string_view path) {
    // "PatternEditor.Pattern" gives "PatternEditor"; a path without a dot gives the empty path,
    // which callers read as the root.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.front() == '.') return {};
    return path.substr(0, dot);
}

constexpr int kFirstNote = 95;
constexpr int kLastNote = 123;
constexpr int kFirstKeypadDigit = 24;  // "NumPad 0"
constexpr int kLastKeypadDigit = 33;   // "NumPad 9"

}  // namespace

// Name, label and description are kept as pointers, so the table's strings must outlive the node
// and its copies. Context "PatternEditor" and name "InstrumentUp" make the path
// "PatternEditor.InstrumentUp".
DUVorudCommand::DUVorudCommand(const CommandDescriptor& descriptor, std::string_view context)
    : id(descriptor.id),
      name(descriptor.name),
      label(descriptor.label),
      description(descriptor.description),
      flags(descriptor.flags) {
    if (!context.empty()) {
        path.reserve(context.size() + 1 + std::char_traits<char>::length(name));
        path.append(context).append(1, '.');
    }
    path += name;
}

const DUVorudCommand& DUVorudCommand::noneCommand() {
    static const DUVorudCommand none(CommandTables::none(), {});
    return none;
}

const DUVorudCommand& DUVorudCommand::ignoredCommand() {
    static const DUVorudCommand ignored(CommandTables::ignored(), {});
    return ignored;
}

int DUVorudCommand::commandIdForKey(const KeyCode& key, bool acceptRelease) const {
    return findByKey(key, acceptRelease).id;
}

const DUVorudCommand& DUVorudCommand::findById(int commandId) const {
    for (const DUVorudCommand& child : children)
        if (child.id == commandId) return child;
    // The root has an empty path and has just searched its own children, so it stops here instead
    // of scanning them again.
    if (path.empty()) return noneCommand();
    for (const DUVorudCommand& child : root().children)
        if (child.id == commandId) return child;
    return noneCommand();
}

const DUVorudCommand& DUVorudCommand::findByKey(const KeyCode& key, bool acceptRelease) const {
    if (key.released && !acceptRelease) return noneCommand();
    const DUVorudCommand* firstPress = nullptr;
    bool matched = false;
    for (const DUVorudCommand& child : children) {
        for (const KeyCode& bound : child.shortcuts) {
            if (!KeyCode::matches(key, bound)) continue;
            matched = true;
            if (bound.repeat == key.repeat) return child;
            // Remembers the earliest first-press binding but keeps looking, because a later child
            // may be bound to exactly this repeat count.
            if (bound.repeat == 0 && !firstPress) firstPress = &child;
        }
    }
    if (firstPress) return *firstPress;
    // A key that matched only with other repeat counts counts as taken: if it is bound here for
    // repeat 1 alone and arrives with repeat 0, the answer is "None" and the root is not asked.
    if (!matched && !path.empty()) return root().findByKey(key, acceptRelease);
    return noneCommand();
}

DUVorudCommand* DUVorudCommand::find(std::string_view dottedPath) {
    return const_cast<DUVorudCommand*>(std::as_const(*this).find(dottedPath));
}

// Takes one name off the path per round, and among children of equal name the first wins. The
// result points into a children vector, so adding commands to that parent can invalidate it.
const DUVorudCommand* DUVorudCommand::find(std::string_view dottedPath) const {
    const DUVorudCommand* node = this;
    while (!dottedPath.empty()) {
        const std::size_t dot = dottedPath.find('.');
        const std::string_view head = dottedPath.substr(0, dot);
        dottedPath = dot == std::string_view::npos ? std::string_view() : dottedPath.substr(dot + 1);
        const auto child = std::find_if(node->children.begin(), node->children.end(),
                                        [&](const DUVorudCommand& c) { return head == c.name; });
        if (child == node->children.end()) return nullptr;
        node = &*child;
    }
    return node;
}

const DUVorudCommand& DUVorudCommand::findByIdInContext(std::string_view context, int commandId) const {
    while (!context.empty()) {
        if (const DUVorudCommand* node = find(context)) {
            const DUVorudCommand& found = node->findById(commandId);
            if (found.id != 0) return found;
        }
        // A context that is not in the tree is no error; it is shortened like one without the
        // command. "PatternEditor.Pattern" becomes "PatternEditor", and then the loop ends for
        // want of a dot.
        const std::size_t dot = context.rfind('.');
        if (dot == std::string_view::npos) break;
        context = context.substr(0, dot);
    }
    for (const DUVorudCommand& child : children)
        if (child.id == commandId) return child;
    return noneCommand();
}

// Growing the vector may move the existing children, so pointers and references to them must be
// fetched again afterwards.
void DUVorudCommand::addCommands(const CommandDescriptor* table, int count) {
    if (!table || count <= 0) return;
    children.reserve(children.size() + static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) children.emplace_back(table[i], path);
}

void DUVorudCommand::addShortcut(const KeyCode& key) {
    shortcuts.push_back(key);
    DUVorudCommandScheme::shortcutsChanged();
}

void DUVorudCommand::clearShortcuts() {
    {
        // The inner braces end the batch before the final shortcutsChanged; the recursive calls
        // for the children make their own such calls while it is still open.
        DUVorudCommandScheme::ChangeBatch batch;
        shortcuts.clear();
        for (DUVorudCommand& child : children) child.clearShortcuts();
    }
    DUVorudCommandScheme::shortcutsChanged();
}

void DUVorudCommand::removeShortcut(std::string_view dottedPath, const KeyCode& key) {
    DUVorudCommand* command = find(dottedPath);
    if (!command) return;
    const auto it = std::find_if(command->shortcuts.begin(), command->shortcuts.end(),
                                 [&](const KeyCode& bound) { return KeyCode::matches(key, bound); });
    if (it == command->shortcuts.end()) return;
    command->shortcuts.erase(it);
    DUVorudCommandScheme::shortcutsChanged();
}

// The negated comparison also turns away a NaN version, since NaN compares false with everything.
void DUVorudCommand::upgradeScheme(double version) {
    // Until 1.709 the instrument commands also had Ctrl+Up and Ctrl+Down, which the pattern
    // grid now uses; stored schemes of older versions still carry them.
    if (!(version < 1.709)) return;
    KeyCode controlUp;
    controlUp.virtualKey = 12;
    controlUp.modifiers = KeyModifier::kControl;
    KeyCode controlDown = controlUp;
    controlDown.virtualKey = 14;
    removeShortcut("PatternEditor.InstrumentUp", controlUp);
    removeShortcut("PatternEditor.InstrumentDown", controlDown);
}

void DUVorudCommand::collectPaths(std::vector<std::string>& list, bool recursive) const {
    for (const DUVorudCommand& child : children) {
        list.push_back(child.path);
        if (recursive) child.collectPaths(list, true);
    }
}

// Climbs from this node's own context to the root. Keys are compared without their repeat counts,
// so bindings of one key for different counts collide too.
bool DUVorudCommand::collectConflicts(std::string_view dottedPath, const KeyCode& key) const {
    const DUVorudCommand& top = root();
    std::vector<CommandConflict>& conflicts = commandConflicts();
    bool collided = false;
    const DUVorudCommand* node = this;
    for (;;) {
        const std::string_view contextPath = contextOf(node->path);
        const DUVorudCommand* context = contextPath.empty() ? &top : top.find(contextPath);
        if (!context) break;
        for (const DUVorudCommand& other : context->children) {
            if (other.path == dottedPath) continue;
            for (const KeyCode& bound : other.shortcuts) {
                if (!KeyCode::matches(key, bound)) continue;
                conflicts.push_back({std::string(dottedPath), other.path, key});
                // Above the first level the mirrored entry is added as well, because the outer
                // command's own climb never comes down to this one. Siblings meet in each other's
                // pass and need no mirror.
                if (node->path != dottedPath) conflicts.push_back({other.path, std::string(dottedPath), key});
                collided = true;
            }
        }
        // The root's path is empty and would yield the root as its own context again, so the loop
        // must stop here.
        if (context == &top) break;
        node = context;
    }
    return collided;
}

std::string DUVorudCommand::menuText() const {
    std::string text = label;
    if (!shortcuts.empty()) {
        text += '\t';
        text += shortcuts.front().toString(false, false);
    }
    return text;
}

void DUVorudCommand::writeBindingsXml(std::FILE* file) const {
    for (const KeyCode& key : shortcuts) writeKeyBindingXml(file, path, key);
    for (const DUVorudCommand& child : children) child.writeBindingsXml(file);
}

std::vector<CommandConflict>& commandConflicts() {
    static std::vector<CommandConflict> conflicts;
    return conflicts;
}

// Clearing comes first because collectConflicts only appends. It compares against the process
// scheme, so top has to be that scheme's tree for the entries to fit.
void rebuildConflicts(const DUVorudCommand& top) {
    commandConflicts().clear();
    std::vector<std::string> paths;
    top.collectPaths(paths, true);
    for (const std::string& p : paths) {
        const DUVorudCommand* command = top.find(p);
        if (!command) continue;
        for (const KeyCode& key : command->shortcuts) command->collectConflicts(p, key);
    }
}

int noteCommandForKey(const KeyCode& key) {
    if (key.virtualKey >= kFirstKeypadDigit && key.virtualKey <= kLastKeypadDigit) return 0;
    KeyCode plain = key;
    // The complement is an int after promotion, hence the cast back to the width of the modifiers.
    plain.modifiers &= static_cast<std::uint8_t>(~KeyModifier::kShift);
    plain.translated = 0;
    const DUVorudCommand& top = root();
    const DUVorudCommand* noteEntry = top.find("PatternEditor.Pattern.NoteEntry");
    const DUVorudCommand* answer = noteEntry ? &noteEntry->findByKey(plain, true) : nullptr;
    // The first lookup asks the root only when nothing matched at all; this one also covers a
    // missing NoteEntry node and a key bound there only for other repeat counts.
    if (!answer || answer->id == 0) answer = &top.findByKey(plain, true);
    // The key may belong to an ordinary command: an answer of 60 becomes 0, while 95 and 123 are
    // both still notes.
    return answer->id >= kFirstNote && answer->id <= kLastNote ? answer->id : 0;
}

void writeKeyBindingXml(std::FILE* file, std::string_view commandPath, const KeyCode& key) {
    XmlAttribute records[3];
    // Named strings keep the text behind the c_str pointers alive until the element is written.
    const std::string command(commandPath);
    const std::string shortcut = key.toString(false, true);
    makeTextAttribute(records[0], "command", command.c_str(), true);
    makeTextAttribute(records[1], "shortcut", shortcut.c_str(), true);
    makeIntAttribute(records[2], "repeat", key.repeat, key.repeat != 0);
    XmlElement("key", XmlKind::Empty, records, 3).write(file, true, true);
}

}  // namespace TQ
