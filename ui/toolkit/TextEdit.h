// The multi-line text editor and the code editor of the panels. The editor turns the one-line
// text box into a multi-line one drawn with a TrueType font (line breaks, caret by line and
// column, Shift selection, a vertical scroll bar); the code editor adds keyword completion for
// the cell code language. Both run on the user-interface thread only.
#pragma once

#include "ui/toolkit/CodeCompletion.h"
#include "ui/toolkit/Sliders.h"
#include "ui/toolkit/TextBox.h"
#include "ui/toolkit/TextLines.h"

namespace TQ {

class ITrueTypeFont;

/// The font and character cell the editor draws with (the pattern grid's edit state fills one so
/// that code is drawn in the grid's cell).
struct TextEditFont {
    ITrueTypeFont* font = nullptr;
    int cellWidth = 8;
    int spacing = 0;  // added to the cell width when drawing
    int lineHeight = 16;
    int advance() const { return cellWidth + spacing; }
};

class DUVorudTextEdit : public DUVorudTextBox {
public:
    /// Empty and unplaced; the owner calls setup (kMultiLine for a multi-line editor) and sets
    /// the font and margin.
    DUVorudTextEdit();

    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    Value onWheel(Point point, float distance) override;
    bool isActive() override;
    using DUVorudTextBox::draw;
    void draw(IDrawContext* target, const Value& shown, bool isFocused) override;
    void scrollToCaret() override;
    TextSize getTextSize() override;

    /// Moves the caret to a column of a line (see TextLines::positionOf); negative arguments
    /// leave it. The caret.
    int setCaret(int column, int line);
    using DUVorudTextBox::setCaret;
    int selectionFirst() const { return selectionStart; }
    int selectionLast() const { return selectionEnd; }

    TextEditFont* font = nullptr;
    int margin = 0;
    int rememberedColumn = 0;
    RGBA textColour;
    DUVorudScrollbar scrollBar;
    int firstColumn = 0;
    int firstLine = 0;

};

/// The text a drawn value shows: its text (the current one for a null text), or its number,
/// zero-padded to `digits` when that is not 0.
std::string shownValueText(const Control::Value& shown, int digits, const std::string& current);

class DUVorudCodeEdit : public DUVorudTextEdit {
public:
    DUVorudCodeEdit() = default;

    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    bool isActive() override;
    bool wantsArrowKeys() override { return true; }
    /// The popup of candidates under the caret; called by the owning panel after it drew the
    /// editor, `origin` being where it placed the editor's coordinates.
    virtual void drawCompletion(IDrawContext* target, const Point& origin);

    void resetCompletion() { completion.reset(); }
    void updateCompletion(bool full) { completion.update(text, caret, full); }

    CodeCompletion completion;
    int visibleLines = 31;
    int visibleColumns = 56;
};

/// The skinned text box of the channel strips: a rounded background in the accent colour; a
/// number drawn in the product font, any other text as the text editor draws it.
class TextBox : public DUVorudTextEdit {
public:
    TextBox() = default;

    Value onMouse(Point point, int flags) override;
    using DUVorudTextEdit::draw;
    void draw(IDrawContext* target, const Value& shown, bool isFocused) override;
};

}  // namespace TQ
