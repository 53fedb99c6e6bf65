// Drives the code popups' text handling with any bytes: a text and a caret go into a formula
// popup's box over a small song, then byte-chosen keys (typed characters, completion's Tab and
// Escape, cursor keys, Backspace) run through the code editor's completion, and at byte-chosen
// carets the token finders, the address parse and the picked-address insertion run. Checks:
// tokens lie inside the text and are bracketed or labelled, a parsed address is a cell of the
// pattern, the caret after an inserted address lies inside the new text, and a completion never
// proposes text while it names no keyword and lists none.
#include "engine/cells/Cell.h"
#include "engine/cells/Track.h"
#include "engine/model/Module.h"
#include "ui/panels/FormulaUI.h"
#include "ui/pattern/PatternUI.h"
#include "ui/toolkit/CodeKeywords.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

struct World {
    World() {
        TQ::installCodeReferenceTable();
        TQ::Pattern& p = *song.patterns[0];
        p.setRowCount(32);
        p.track(1)->row(3)->setSubrow(1, TQ::DUVorudSubrow(1));
        grid.attach(&p, &song, nullptr, {});
        edit.setPattern(&p);
        grid.updateColumns();
        grid.relayout({0, 0, 1024, 600}, true);
    }
    TQ::Module song;
    TQ::DUVorudEditInfo edit;
    TQ::DUVorudPatternUI_Y grid{edit};
    TQ::DUVorudEditor editor;
};

TQ::KeyCode keyFor(std::uint8_t b) {
    TQ::KeyCode k;
    static constexpr std::uint8_t kKeys[] = {TQ::VirtualKey::kTab,   TQ::VirtualKey::kEscape,    TQ::VirtualKey::kLeft,
                                             TQ::VirtualKey::kRight, TQ::VirtualKey::kBackspace, TQ::VirtualKey::kUp,
                                             TQ::VirtualKey::kDown,  TQ::VirtualKey::kHome,      TQ::VirtualKey::kEnd};
    if (b < 0x20) {
        k.virtualKey = kKeys[b % std::size(kKeys)];
    } else {
        k.character = b;
        k.translated = b;
    }
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World* world = new World();
    if (size < 2) return 0;
    const std::size_t textLength = std::min<std::size_t>(data[0], size - 1);
    const std::string text(reinterpret_cast<const char*>(data + 1), textLength);
    const std::uint8_t* ops = data + 1 + textLength;
    const std::size_t opCount = size - 1 - textLength;

    world->edit.cursor = {0, 0, 0, 0};
    TQ::DUVorudFormulaUI popup(&world->editor);
    popup.attachToGrid(&world->grid, 0);
    popup.onKey(keyFor(0));  // Tab: the code page, where any text may stand
    TQ::DUVorudCodeEdit& box = popup.codeEdit();
    box.setText(text.c_str());
    for (std::size_t i = 0; i < opCount; ++i) {
        const std::uint8_t b = ops[i];
        if (b >= 0xF0 && i + 1 < opCount) {
            // A caret and the finders there.
            const int caret = ops[++i] % (static_cast<int>(box.getText().size()) + 1);
            box.setCaret(caret);
            const std::string& now = box.getText();
            const char* start = nullptr;
            const int length = popup.addressTokenAt(&start, -1);
            if (length > 0) {
                check(start >= now.c_str() && start + length <= now.c_str() + now.size());
                check(*start == '[' || *start == '@');
            }
            if (b == 0xF0 && length > 0 && length < 48) {
                TQ::Position at;
                if (TQ::Position* parsed = popup.parseAddressAt(at)) {
                    check(parsed->track >= 0 && parsed->track < 64);
                    check(parsed->row >= 0 && parsed->row < 32);
                }
            }
            if (b == 0xF1) {
                popup.markAddressForPick();
                std::string picked;
                const int column = popup.insertPickedAddress(picked);
                check(column >= 0 && column <= static_cast<int>(picked.size()));
            }
            continue;
        }
        popup.onKey(keyFor(b));
        if (!popup.isVisible()) popup.attachToGrid(&world->grid, 0);
        const TQ::CodeCompletion& c = popup.activeEdit()->completion;
        check(c.completion.empty() || !c.candidates.empty());
        (void)popup.title();
    }
    return 0;
}
