#include "engine/formula/EditorCommandGate.h"

#include "platform/keys/AsciiCase.h"
#include "platform/keys/CommandTables.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace TQ {

namespace {

struct RefusedKeys {
    std::vector<KeyCode> keys;
};

// The defaults' refused keys, for the time before the scheme publishes its own; built when the
// library loads, so that no code thread builds it.
const RefusedKeys kDefaultRefused = [] {
    RefusedKeys r;
    for (const KeyBinding& b : CommandTables::defaultShortcuts())
        if (!CodeCommandGate::allows(b.command)) r.keys.push_back(b.key);
    return r;
}();

std::atomic<const RefusedKeys*> gPublished{nullptr};
std::mutex gRetiredLock;
std::vector<std::unique_ptr<const RefusedKeys>>& retired() {
    static std::vector<std::unique_ptr<const RefusedKeys>> lists;
    return lists;
}

// Typed key texts may spell a letter in upper case ("Ctrl-Shift-S"); the editor's key handling
// reports letters in lower case, so the gate compares both forms.
KeyCode lowerCased(KeyCode key) {
    if (key.character >= 'A' && key.character <= 'Z') key.character += 'a' - 'A';
    return key;
}

}  // namespace

bool CodeCommandGate::allows(std::string_view commandPath, int categoryFlags) {
    if (const CommandDescriptor* row = CommandTables::findIgnoringCase(commandPath))
        categoryFlags |= static_cast<int>(row->flags);
    if (categoryFlags & kDocumentCategory) return false;
    const std::size_t dot = commandPath.rfind('.');
    const std::string_view name = dot == std::string_view::npos ? commandPath : commandPath.substr(dot + 1);
    if (ascii::startsWithIgnoringCase(name, "quit") || ascii::startsWithIgnoringCase(name, "exit")) return false;
    if (ascii::containsIgnoringCase(name, "install")) return false;
    if (ascii::startsWithIgnoringCase(name, "save") || ascii::startsWithIgnoringCase(name, "export") ||
        ascii::containsIgnoringCase(name, "write"))
        return false;
    return true;
}

bool CodeCommandGate::allowsKey(const KeyCode& key) {
    const RefusedKeys* published = gPublished.load(std::memory_order_acquire);
    const RefusedKeys& refused = published ? *published : kDefaultRefused;
    const KeyCode folded = lowerCased(key);
    for (const KeyCode& bound : refused.keys)
        if (KeyCode::matches(key, bound) || KeyCode::matches(folded, bound)) return false;
    return true;
}

void CodeCommandGate::publishRefusedKeys(const KeyCode* keys, int count) {
    auto list = std::make_unique<RefusedKeys>();
    if (keys && count > 0) list->keys.assign(keys, keys + count);
    std::lock_guard<std::mutex> hold(gRetiredLock);
    gPublished.store(list.get(), std::memory_order_release);
    retired().push_back(std::move(list));
}

void CodeCommandGate::resetRefusedKeys() { gPublished.store(nullptr, std::memory_order_release); }

}  // namespace TQ
