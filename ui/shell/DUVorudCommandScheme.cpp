/*
 * Builds the command tree from static tables, moves its key bindings to and from XML, and hands
 * the cell code gate the keys of refused commands. The tree must be filled before a document is
 * read, since stored bindings are matched to commands by path and unmatched ones are skipped. Both
 * ways of filling it hold a ChangeBatch, so many changes lead to one publish.
 */
#include "ui/shell/DUVorudCommandScheme.h"

#include "engine/formula/EditorCommandGate.h"
#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"

#include <cstring>

namespace TQ {

namespace {

// Shared by nested batches and changed without a lock, so batches belong on one thread.
int gBatchDepth = 0;
bool gChangedInBatch = false;

// The shortcuts of every command below `node` that song code may not run.
void collectRefusedKeys(const DUVorudCommand& node, std::vector<KeyCode>& keys) {
    for (const DUVorudCommand& child : node.children) {
        if (!CodeCommandGate::allows(child.path, static_cast<int>(child.flags)))
            keys.insert(keys.end(), child.shortcuts.begin(), child.shortcuts.end());
        // Descends below allowed commands too, because a refused one may sit under an allowed
        // parent.
        collectRefusedKeys(child, keys);
    }
}

void publishRefusedKeys() {
    std::vector<KeyCode> keys;
    collectRefusedKeys(DUVorudCommandScheme::Default(), keys);
    CodeCommandGate::publishRefusedKeys(keys.data(), static_cast<int>(keys.size()));
}

}  // namespace

namespace {
// The scheme and the reserved records exist from the moment the library is loaded.
[[maybe_unused]] const DUVorudCommand& gNoneAtLoad = DUVorudCommand::noneCommand();
[[maybe_unused]] const DUVorudCommand& gIgnoredAtLoad = DUVorudCommand::ignoredCommand();
[[maybe_unused]] const DUVorudCommandScheme& gSchemeAtLoad = DUVorudCommandScheme::Default();
}  // namespace

DUVorudCommandScheme::DUVorudCommandScheme() : DUVorudCommand(CommandTables::root(), {}) { path.clear(); }

// Built on the first call, so initialisers in other source files can use it whatever their order.
DUVorudCommandScheme& DUVorudCommandScheme::Default() {
    static DUVorudCommandScheme scheme;
    return scheme;
}

void DUVorudCommandScheme::shortcutsChanged() {
    if (gBatchDepth > 0)
        gChangedInBatch = true;
    else
        publishRefusedKeys();
}

DUVorudCommandScheme::ChangeBatch::ChangeBatch() { ++gBatchDepth; }

DUVorudCommandScheme::ChangeBatch::~ChangeBatch() {
    // With two nested batches the inner one brings the depth from 2 to 1 and leaves the flag set;
    // the outer one reaches 0 and publishes.
    if (--gBatchDepth > 0 || !gChangedInBatch) return;
    gChangedInBatch = false;
    publishRefusedKeys();
}

void DUVorudCommandScheme::loadDefaults() {
    ChangeBatch batch;
    // Pointers that find() returned earlier for commands below the root dangle after this.
    children.clear();
    // Set by hand so that the batch publishes even if no default shortcut is added afterwards.
    gChangedInBatch = true;
    // Order matters: a table is skipped unless its context is already in the tree.
    for (const CommandTables::Table& table : CommandTables::tables()) {
        if (DUVorudCommand* context = find(table.context))
            context->addCommands(table.rows.data(), static_cast<int>(table.rows.size()));
    }
    for (const KeyBinding& binding : CommandTables::defaultShortcuts())
        if (DUVorudCommand* command = find(binding.command)) command->addShortcut(binding.key);
}

int DUVorudCommandScheme::readXml(FileBuffer& reader, const XmlElement& element) {
    ChangeBatch batch;
    clearShortcuts();
    if (const XmlAttribute* attribute = element.find("name"))
        name.assign(attribute->value, strnlen(attribute->value, kMaxNameLength));

    int result = 0;
    XmlElement e;
    while (reader.nextElement(e)) {
        // If the document ends before this tag, the result stays 0, yet the bindings read so far
        // remain and the defaults below still fill in.
        if (e.closes("scheme")) {
            result = 1;
            break;
        }
        if (!e.opens("key")) continue;
        const XmlAttribute* command = e.find("command");
        const XmlAttribute* shortcut = e.find("shortcut");
        if (!command || !shortcut) continue;
        DUVorudCommand* target = find(command->value);
        if (!target) continue;
        std::int32_t repeat = 0;
        e.readInt("repeat", repeat);
        target->addShortcut(KeyBinding::fromText(shortcut->value, repeat));
    }

    // Commands the stored scheme does not name (added to the program after it was saved) get
    // the first of their defaults whose key the user has not given to another command.
    for (const KeyBinding& binding : CommandTables::defaultShortcuts()) {
        DUVorudCommand* target = find(binding.command);
        // Once a default is added the list is no longer empty, so the command's later defaults are
        // skipped; if the first collides, the next is tried.
        if (!target || !target->shortcuts.empty() || target->collectConflicts(target->path, binding.key)) continue;
        target->addShortcut(binding.key);
    }
    return result;
}

void DUVorudCommandScheme::writeXml(std::FILE* file) const {
    XmlAttribute nameRecord;
    makeTextAttribute(nameRecord, "name", name.c_str(), true);
    XmlElement("scheme", XmlKind::Open, &nameRecord, 1).write(file, true, true);
    for (const DUVorudCommand& child : children) child.writeBindingsXml(file);
    XmlElement("scheme", XmlKind::Close).write(file, true, true);
}

int DUVorudCommandScheme::loadFile(const char* filePath) {
    FileBuffer document;
    if (!filePath || !document.load(filePath)) return 0;
    return loadDocument(document);
}

int DUVorudCommandScheme::loadDocument(FileBuffer& document) {
    int result = 0;
    XmlElement e;
    // Each scheme element clears the shortcuts again, so with several the last one decides both
    // the bindings and the result.
    while (document.nextElement(e))
        if (e.opens("scheme")) result = readXml(document, e);
    return result;
}

}  // namespace TQ
