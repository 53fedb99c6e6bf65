// The one-line text and number boxes of the panels, and the small text entries without a
// rectangle of their own that a list box embeds for its incremental search.
//
// A box keeps its text, caret, horizontal scroll, an optional selection (only the multi-line
// editors built on it make one) and an edit history of at most ten states, and draws itself with
// the editor's fixed-cell bitmap fonts into a cached strip 11 pixels high. Every input answers
// the box's text, or its number for a numeric box. User-interface thread only.
#pragma once

#include "ui/toolkit/Control.h"

#include <climits>
#include <cstddef>
#include <deque>
#include <string>

namespace TQ {

/// A text and a caret edited by keys; the owner draws it where it likes.
class DUVorudTextEntry {
public:
    virtual ~DUVorudTextEntry() = default;

    /// The text at (x, y) in the small white font, then the caret cell in the inverse one.
    virtual void draw(IDrawContext* context, int x, int y);
    virtual bool hasText() { return !text.empty(); }
    /// Empties the text; the caret stays.
    virtual void clear() { text.clear(); }
    /// Whether the entry takes the character at the current length; any printable by default.
    virtual bool accepts(int character, std::size_t length) {
        (void)length;
        return character >= 32 && character != 127 && character <= 255;
    }
    /// True for Return and Enter (the entry is committed), false for every other key. Escape
    /// calls clear.
    bool onKey(const KeyCode& key);

    std::string text;
    std::size_t caret = 0;
};

/// The list box's search text: open while active; clearing it closes the search and keeps the
/// text for the next one.
class DUVorudSearchEntry : public DUVorudTextEntry {
public:
    bool hasText() override { return active; }
    void clear() override { active = false; }
    bool accepts(int character, std::size_t) override { return character != 0; }

    bool active = false;
};

class DUVorudTextBox : public Control {
public:
    /// maxLength INT_MAX makes the multi-line editors.
    static constexpr int kMultiLine = INT_MAX;
    static constexpr int kHistoryLimit = 10;
    static constexpr int kFaceHeight = 11;

    struct HistoryEntry {
        std::string text;
        int caret = 0;
        bool operator==(const HistoryEntry&) const = default;
    };
    struct TextSize {
        int columns = 0;
        int lines = 0;
        bool operator==(const TextSize&) const = default;
    };

    DUVorudTextBox(const Rect& rect, int maxLength, const char* text, bool numeric);
    ~DUVorudTextBox() override;

    /// Places the box and resets caret, scroll, text, colour and history; the selection stays.
    virtual void setup(const Rect& rect, int maxLength, const char* text, bool numeric);
    virtual void afterSetup() {}
    /// Keeps the caret on the visible part of the line.
    virtual void scrollToCaret();
    virtual int getMaxLength() { return maxLength; }
    virtual int getCaret() { return caret; }
    /// {text length, 1}.
    virtual TextSize getTextSize();

    /// Disabled: the text, unchanged. Enabled: the key applied, then the number (numeric) or the
    /// text. Never "not handled".
    Value onKey(const KeyCode& key) override;
    /// Puts the caret on the character under the pointer.
    Value onMouse(Point point, int flags) override;
    using Control::draw;
    /// Shows the value's text (a number zero-padded to maxLength digits in a numeric box).
    void draw(IDrawContext* target, const Value& shown, bool isFocused) override;
    /// Replaces the text as it is and drops the selection; the caret is only moved when it
    /// would lie past the end. History and number stay.
    void setText(const char* newText) override;

    /// Removes the selected characters and puts the caret at the selection's start.
    void deleteSelection();
    bool hasSelection() const { return selectionState > 0; }
    /// Selects first .. last (both included).
    void select(int first, int last);
    bool isNumeric() const { return numeric; }
    bool isMultiLine() const { return maxLength == kMultiLine; }
    int getScroll() const { return scroll; }
    void setCaret(int position) { caret = position; }
    const std::deque<HistoryEntry>& getHistory() const { return history; }
    /// 6 pixels for a small box, else 8.
    int cellWidthPixels() const { return small ? 6 : 8; }

protected:
    /// What a key answers: the number of a numeric box, else its text.
    Value result();
    /// The editing keys of the table (Backspace .. Delete); false for any other key.
    bool editKey(const KeyCode& key);
    /// The keys that are no editing key: Undo, then the number keys or clipboard commands and
    /// typed characters.
    void commandKey(const KeyCode& key);
    void numberKey(const KeyCode& key);
    void typeKey(const KeyCode& key);
    /// Inserts the clipboard's text at the caret; a one-line box drops characters below 32.
    void paste();
    void copy();
    void cut();
    /// The newest state but one becomes the text; nothing with one state or none.
    void undo();
    /// After every key: caret in view, length cut, history, number.
    void finishKey();
    /// The selected characters, cut at the end of the text.
    std::string selectedText() const;

    std::string drawnText;
    bool numeric = false;
    int scroll = 0;
    int maxLength = 0;
    int caret = 0;
    int drawnCaret = 0;
    int selectionState = 0;
    int anchor = 0;
    int selectionStart = 0;
    int selectionEnd = 0;
    std::deque<HistoryEntry> history;
};

}  // namespace TQ
