/*
 * Shows a node tree as indented rows, moves a selection through it by keys, mouse and wheel, and
 * turns the same tree into popup menus for the drop lists. draw and layoutRows fill rows with the
 * visible nodes in display order; hit testing and scrolling read that list, so after a node opens
 * or closes it is stale until one of the two runs again. For a popup, buildMenu makes the entries
 * while rebuildItemMap numbers the nodes, and openPopup uses that map to turn the menu's answer
 * back into a node.
 */
#include "ui/toolkit/TreeView.h"

#include "platform/ThemeColours.h"
#include "ui/toolkit/D2DBitmap.h"
#include "ui/toolkit/D2DDrawContext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace TQ {

namespace {

constexpr unsigned char kCollapsedGlyph = 240, kExpandedGlyph = 245, kLeafGlyph = 208, kLastLeafGlyph = 184,
                        kConnectorGlyph = 251;
constexpr int kMenuLevels = 4;

// The result is -1 for null, for a node without a parent and for one its parent does not list.
// nextVisible raises that to 0, previousVisible takes it as a reason to go to the parent.
int indexInParent(TreeNodeT* node) {
    if (!node || !node->parent) return -1;
    const auto& siblings = node->parent->children;
    const auto at = std::find(siblings.begin(), siblings.end(), node);
    return at == siblings.end() ? -1 : static_cast<int>(at - siblings.begin());
}

// The mark becomes the first character of the row's text, so one drawText call paints mark and
// label together.
std::string glyphText(unsigned char glyph, const std::string& label) {
    std::string s(1, static_cast<char>(glyph));
    return s + label;
}

}  // namespace

// Climbing passes skip = true, because entering the parent's children again would lead back to
// where the walk came from and it would never end. With an open A holding a, and B after A: A
// gives a, a climbs to A and gives B, B climbs to the root, which has no parent, and gives null.
TreeNodeT* nextVisible(TreeNodeT* node, bool skip) {
    if (!node) return nullptr;
    if (!skip && node->expanded && !node->children.empty()) return node->children.front();
    TreeNodeT* p = node->parent;
    if (!p) return nullptr;
    const int i = std::max(indexInParent(node), 0);
    if (i < static_cast<int>(p->children.size()) - 1) return p->children[static_cast<std::size_t>(i) + 1];
    return nextVisible(p, true);
}

TreeNodeT* previousVisible(TreeNodeT* node) {
    if (!node) return nullptr;
    TreeNodeT* p = node->parent;
    const int i = indexInParent(node);
    // A first child goes up to its parent; the root's parent is null, so the walk ends there.
    if (i <= 0) return p;
    TreeNodeT* s = p->children[static_cast<std::size_t>(i) - 1];
    while (s->expanded && !s->children.empty()) s = s->children.back();
    return s;
}

//==================================================================================================
// Tree view.

DUVorudTreeview::DUVorudTreeview() : DUVorudTreeview({0, 0, 1, 1}, nullptr) {}

// The view keeps plain pointers into a given tree, so that tree must outlive it. The selection
// starts on the root and is therefore not null at first.
DUVorudTreeview::DUVorudTreeview(const Rect& r, TreeNodeT* given)
    : Control(DUVorudClass::kTreeView, nullptr), scrollBar(nullptr) {
    rect = r;
    ownsRoot = given == nullptr;
    root = given ? given : new TreeNodeT();
    selected = root;
    scrollBar.total = 1;
    placeScrollBar(r.width(), r.height());
    scrollBar.setColour(widgetColours[40]);
}

DUVorudTreeview::~DUVorudTreeview() {
    if (ownsRoot) delete root;
}

// The bar sits in the view's own coordinates, one unit wide along the right edge, which is why
// onMouse subtracts the view's origin before passing points on. The bar's position returns to 0
// here, while firstRow is left alone.
void DUVorudTreeview::placeScrollBar(int width, int height) {
    const int fs = getStyle()->fontSize;
    scrollBar.page = fs > 0 ? height / fs : 0;
    Rect bar{width - getStyle()->unit, 0, width, height};
    scrollBar.setBounds(bar);
    scrollBar.position = 0;
}

TreeNodeT* DUVorudTreeview::addNode(int id, const char* name, const char* label, TreeNodeT* under) {
    if (!under) under = root;
    auto* node = new TreeNodeT();
    node->id = id;
    std::string full = name ? name : "";
    // An entry "Open" below a node named "File" becomes "File.Open"; the root's own name does not
    // become a prefix.
    if (under != root && under->name[0] != 0) full = std::string(under->name) + "." + full;
    // At most 259 bytes are copied into the zero-filled array, so the name stays terminated. The
    // label has no such limit.
    const std::size_t n = std::min(full.size(), static_cast<std::size_t>(TreeNode::kNameSize - 1));
    std::memcpy(node->name, full.data(), n);
    node->label = label ? label : "";
    node->parent = under;
    under->children.push_back(node);
    return node;
}

// The id counts the root's children even when the new node goes elsewhere. Entries appended
// straight to an empty root thus get 0, 1, 2 and so on, the numbering the drop list's arrow keys
// step through.
TreeNodeT* DUVorudTreeview::appendNode(const char* entry, TreeNodeT* under) {
    return addNode(static_cast<int>(root->children.size()), entry, entry, under);
}

void DUVorudTreeview::stripMarkers(TreeNodeT* node, bool recursive) {
    if (!node) node = root;
    for (TreeNodeT* child : node->children) {
        // "-GCut" becomes "Cut", whatever the second character is. A lone "-", the separator
        // label, is too short to match and stays.
        if (child->label.size() >= 2 && child->label[0] == '-') child->label.erase(0, 2);
        if (recursive) stripMarkers(child, true);
    }
}

// The loop relies on a deleted node taking itself out of its parent's list. The selection and the
// rows are reset afterwards because they may still point at deleted nodes.
void DUVorudTreeview::clear() {
    while (!root->children.empty()) delete root->children.back();
    selected = root;
    rows.clear();
    firstRow = 0;
}

int DUVorudTreeview::rowIndex(TreeNodeT* node) const {
    const auto at = std::find(rows.begin(), rows.end(), node);
    return at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
}

TreeNodeT* DUVorudTreeview::findNode(const std::string& label, TreeNodeT* from) {
    if (!from) from = root;
    if (!from) return nullptr;
    if (from->label == label) return from;
    for (TreeNodeT* child : from->children)
        if (TreeNodeT* found = findNode(label, child)) return found;
    return nullptr;
}

// The selection can be missing from rows, for instance after one of its ancestors was closed and
// the rows were rebuilt.
TreeNodeT* DUVorudTreeview::currentNode() {
    if (rowIndex(selected) >= 0) return selected;
    return rows.empty() ? root : rows.front();
}

int DUVorudTreeview::rowsPerPage() {
    const int fs = getStyle()->fontSize;
    // Partly visible rows do not count: a height of 105 with a border of 5 and a font size of 12
    // gives 100 / 12 = 8.
    return fs > 0 ? (rect.bottom - getStyle()->border - rect.top) / fs : 0;
}

void DUVorudTreeview::layoutRows() {
    rows.clear();
    rows.push_back(root);
    if (!root->expanded) return;
    for (TreeNodeT* node = nextVisible(root, false); node; node = nextVisible(node, false)) rows.push_back(node);
}

// Moves the page by the least amount that shows the selection. With 10 rows a page and firstRow 0,
// selecting row 12 gives 12 - 10 + 1 = 3, so rows 3 to 12 show. A selection that is not in rows is
// treated as row 0.
bool DUVorudTreeview::scrollToSelected() {
    const int i = std::max(rowIndex(selected), 0);
    const int f = firstRow;
    const int n = rowsPerPage();
    const int c = static_cast<int>(rows.size());
    if (i < f) firstRow = i;
    else if (i < f + n) {
        // The selection is already on the page, but the page may run past the end after nodes
        // closed: with 12 rows, 10 a page and firstRow 5, it is pulled back to 2.
        if (f + n > c) firstRow = std::max(0, c - n);
    } else {
        firstRow = i - n + 1;
    }
    return firstRow == f;
}

Control::Value DUVorudTreeview::onKey(const KeyCode& key) {
    TreeNodeT* s = selected;
    switch (key.virtualKey) {
        case VirtualKey::kLeft:
            // Left takes two presses on an open node, one to close it and one to reach its parent.
            // Right mirrors this by opening first and then entering the first child.
            if (!s->children.empty() && s->expanded) s->expanded = false;
            else if (s->parent) selected = s->parent;
            break;
        case VirtualKey::kRight:
            if (s->expanded && !s->children.empty()) selected = s->children.front();
            else if (!s->children.empty()) s->expanded = true;
            break;
        case VirtualKey::kUp:
            if (TreeNodeT* p = previousVisible(s)) selected = p;
            break;
        case VirtualKey::kDown:
            if (TreeNodeT* p = nextVisible(s, false)) selected = p;
            break;
        case VirtualKey::kPageUp:
            // A page is ten single steps. At either end the neighbour is null, the selection
            // stays, and the remaining steps change nothing.
            for (int k = 0; k < 10; ++k)
                if (TreeNodeT* p = previousVisible(selected)) selected = p;
            break;
        case VirtualKey::kPageDown:
            for (int k = 0; k < 10; ++k)
                if (TreeNodeT* p = nextVisible(selected, false)) selected = p;
            break;
        default:
            break;
    }
    scrollToSelected();
    // The value is built from the address of the selected member, not from the node it points at.
    return Value::node(&selected);
}

Control::Value DUVorudTreeview::onMouse(Point p, int flags) {
    const Point local{p.x - rect.left, p.y - rect.top};
    // The scroll bar is asked first, so a press it handles does not also select the row beneath
    // it.
    if (scrollBar.onMouse(local, flags).handled()) {
        firstRow = scrollBar.position;
    } else if (flags & MouseFlags::kPress) {
        const int fs = getStyle()->fontSize;
        // With font size 12, border 2 and firstRow 3, a press at local y 30 gives 28 / 12 + 3 =
        // row 5.
        const int row = fs > 0 ? (local.y - getStyle()->border) / fs + firstRow : -1;
        // The first press on a row selects it and a second one opens or closes it. The row >= 0
        // test matters because both sides are -1 when the press hits no row and the selection is
        // not listed.
        if (row == rowIndex(selected) && row >= 0) selected->expanded = !selected->expanded;
        else if (row >= 0 && row < static_cast<int>(rows.size())) selected = rows[static_cast<std::size_t>(row)];
    }
    return Value::node(&selected);
}

// Moves one row per event, whatever the distance, and stops at the last full page. It reports the
// event as not handled even after scrolling.
Control::Value DUVorudTreeview::onWheel(Point, float distance) {
    const int c = static_cast<int>(rows.size());
    const int n = rowsPerPage();
    if (distance > 0) firstRow = std::max(firstRow - 1, 0);
    else if (c > n && firstRow < c - n) ++firstRow;
    setDirty(true);
    return Value::notHandled();
}

bool DUVorudTreeview::setBounds(Rect& r) {
    const bool changed = Control::setBounds(r);
    // Done only on a real change, because placing the bar resets its position. The total of 1
    // stands until the next draw counts the rows.
    if (changed) {
        placeScrollBar(r.width(), r.height());
        scrollBar.total = 1;
    }
    return changed;
}

// Paints into the view's own context, with the origin at its top left corner, and copies the
// result to ctx at the end. A null ctx still refreshes the picture and the row list.
void DUVorudTreeview::draw(IDrawContext* ctx, const Value&, bool isFocused) {
    focused = isFocused;
    setDirty(false);
    D2DDrawContext* c = ensureContext();
    const int fs = getStyle()->fontSize;
    const int unit = getStyle()->unit;
    const int w = rect.width();
    c->setFontColour(widgetColours[3]);
    c->setFillColour(widgetColours[1]);
    c->fillRect({0, 0, w, rect.height()});
    c->setFontByName("Quorvenda", fs, 0);
    auto drawRow = [&](TreeNodeT* node, const std::string& line, int x, int y) {
        // With focus, the selected row is drawn inverted on a filled bar; without focus, only its
        // text colour differs from the other rows.
        if (node == selected && focused) {
            c->setFillColour(widgetColours[3]);
            c->fillRect({0, y, w, y + fs});
            c->setFontColour(widgetColours[1]);
        } else {
            c->setFontColour(node == selected ? widgetColours[3] : widgetColours[4]);
        }
        c->drawText(line.c_str(), {x, y, w, y + fs}, false, 0);
    };
    rows.clear();
    // Rows above the page are walked too, at negative heights, because row indexes count from the
    // root. With font size 12 and firstRow 3 the root lands at -36 and row 3 at 0.
    int y = -fs * firstRow;
    drawRow(root, glyphText(root->expanded ? kExpandedGlyph : kCollapsedGlyph, root->label), 0, y);
    rows.push_back(root);
    // Children below a node from the pen (x, y); the pen's y advances by the rows drawn.
    auto drawChildren = [&](auto& self, TreeNodeT* node, int x, int& penY) -> void {
        const std::size_t count = node->children.size();
        for (std::size_t k = 0; k < count; ++k) {
            TreeNodeT* child = node->children[k];
            const bool last = k + 1 == count;
            rows.push_back(child);
            // A node with children shows whether it is open. A leaf's glyph depends on whether a
            // sibling follows.
            const unsigned char glyph = !child->children.empty() ? (child->expanded ? kExpandedGlyph : kCollapsedGlyph)
                                        : last                   ? kLastLeafGlyph
                                                                 : kLeafGlyph;
            drawRow(child, glyphText(glyph, child->label), x, penY);
            const int rowTop = penY + fs;
            int after = rowTop;
            if (child->expanded) self(self, child, x + unit, after);
            // The connectors come after the recursion because only then is the height of the
            // child's subtree known. With font size 12, a child at y 24 and two rows below it,
            // rowTop is 36 and after is 60, so connectors go at 36 and 48. A last child has no
            // later sibling to be joined to.
            if (!last) {
                c->setFontColour(widgetColours[4]);
                const char connector[2] = {static_cast<char>(kConnectorGlyph), 0};
                for (int cy = rowTop; cy < after; cy += fs) c->drawText(connector, {x, cy, w, cy + fs}, false, 0);
            }
            penY = after;
        }
    };
    if (root->expanded) {
        int penY = y + fs;
        drawChildren(drawChildren, root, unit, penY);
    }
    // The total is known only once the walk has collected every visible row.
    scrollBar.total = static_cast<int>(rows.size());
    scrollBar.draw(c, Value::integer(firstRow), false);
    if (ctx) c->drawToAt(ctx, rect, {0, 0});
}

//==================================================================================================
// Drop lists.

DUVorudDropList::DUVorudDropList(VSTMainFrame* frame, const Rect& r, Control* parentControl, TreeNodeT* given)
    : DUVorudTreeview(r, given), mainFrame(frame) {
    // With id -1 and kind 0 the root stands for "nothing chosen": selectedValue then returns -1,
    // and entries numbered from 0 cannot be confused with it.
    root->id = -1;
    root->kind = 0;
    value = -1;
    setParent(parentControl);
}

// Compares the raw id, not effectiveId, and the kind must match as well, so lookups with kind 0
// pass over nodes of other kinds. With duplicates, the first one in depth-first order wins.
TreeNodeT* DUVorudDropList::findNode(int k, int id, TreeNodeT* from) {
    if (!from) from = root;
    if (from->kind == k && from->id == id) return from;
    for (TreeNodeT* child : from->children)
        if (TreeNodeT* found = findNode(k, id, child)) return found;
    return nullptr;
}

// Keeps selected and value in step. The node must not be null.
void DUVorudDropList::selectNode(TreeNodeT* node) {
    selected = node;
    value = node->id;
    setDirty(true);
}

bool DUVorudDropList::selectId(int id) {
    TreeNodeT* node = findNode(0, id);
    if (!node) return false;
    selectNode(node);
    return true;
}

void DUVorudDropList::setItemText(int id, const char* label) {
    if (TreeNodeT* node = findNode(0, id)) node->label = label ? label : "";
}

int DUVorudDropList::selectedValue() { return selected ? selected->effectiveId() : -1; }

Control::Value DUVorudDropList::onKey(const KeyCode& key) {
    const int n = static_cast<int>(root->children.size());
    const int v = selected ? selected->id : 0;
    // Stepping needs entries: an empty list takes the key and stays as it is.
    if (n > 0) {
        switch (key.virtualKey) {
            case VirtualKey::kSpace:
            case VirtualKey::kRight:
                // Wraps over the root's direct children, so their ids must run from 0 to n - 1; an
                // id that is not found leaves the selection alone. With n = 5, Right on 4 gives (5
                // + 1 + 4) % 5 = 0 and Left on 0 gives 4. Adding n before the second remainder
                // lifts negative results into range.
                if (TreeNodeT* node = findNode(0, ((n + 1 + v) % n + n) % n)) selectNode(node);
                break;
            case VirtualKey::kLeft:
                selectId(((n - 1 + v) % n + n) % n);
                break;
            case VirtualKey::kEnter: {
                const int r = openPopup(mainFrame);
                if (r != -1) selectId(r);
                break;
            }
            default:
                break;
        }
    }
    setDirty(true);
    return Value::integer(value);
}

Control::Value DUVorudDropList::onMouse(Point, int flags) {
    if (flags & MouseFlags::kPress) {
        const int r = openPopup(mainFrame);
        if (r != -1) selectId(r);
        setDirty(true);
    }
    return Value::integer(value);
}

// Numbers the children of one node in a row before going into any of them. With A holding a1 and
// a2, followed by B, the result is A 0, B 1, a1 2, a2 3. Nodes that open a submenu take a number
// too.
void DUVorudDropList::rebuildItemMap() {
    itemMap.clear();
    int next = 0;
    auto number = [&](auto& self, TreeNodeT* node) -> void {
        for (TreeNodeT* child : node->children) itemMap[next++] = child;
        for (TreeNodeT* child : node->children)
            if (!child->children.empty()) self(self, child);
    };
    number(number, root);
}

// The path packs one index per menu level into four bytes, lowest byte first, with 0xFF for an
// unused level. From 0xFFFFFFFF, a submenu at index 2 gets 0xFFFFFF02, and one at index 0 inside
// it gets 0xFFFF0002.
void DUVorudDropList::buildMenu(VSTMenu& menu, TreeNodeT* node, std::uint32_t path) {
    if (!node) node = root;
    menu.setValue(path);
    Point origin{0, 0};
    localToFrame(origin);
    const Rect frameRect{origin.x, origin.y, origin.x + rect.width(), origin.y + rect.height()};
    for (std::size_t k = 0; k < node->children.size(); ++k) {
        TreeNodeT* child = node->children[k];
        const int i = static_cast<int>(k);
        int flags = 0;
        // With columnBreak 10, entries 10 and 20 start new columns; 0 turns column breaks off.
        if (columnBreak > 0 && i > 0 && i % columnBreak == 0) flags |= VSTMenu::kColumnBreak;
        if ((menuFlags & 8) && i == value) flags |= VSTMenu::kChecked;
        const std::string& label = child->label;
        std::string shown = label;
        // Exactly "-" is a separator, while "-GPaste" sets the greyed flag and shows "Paste". A
        // second character that is not in the table leaves the label as it stands, dash included.
        if (label == "-") {
            flags |= VSTMenu::kSeparator;
        } else if (label.size() >= 2 && label[0] == '-') {
            static constexpr struct {
                char marker;
                int flag;
            } kMarkers[] = {
                {'G', VSTMenu::kGreyed}, {'H', VSTMenu::kHeading}, {'T', VSTMenu::kTitle}, {'X', VSTMenu::kChecked}};
            for (const auto& m : kMarkers) {
                if (label[1] != m.marker) continue;
                flags |= m.flag;
                shown = label.substr(2);
            }
        }
        if (!child->children.empty()) {
            // The first unused level takes the index; below four levels the fourth's path stays.
            std::uint32_t sub = path;
            for (int level = 0; level < kMenuLevels; ++level) {
                const int shift = 8 * level;
                if (((path >> shift) & 0xFF) != 0xFF) continue;
                sub = (path & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(i & 0xFF) << shift);
                break;
            }
            buildMenu(*menu.addSubmenu(shown.c_str(), flags, frameRect), child, sub);
        } else {
            menu.addItem(shown.c_str(), flags, child->effectiveId() + 1);
        }
    }
}

int DUVorudDropList::openPopup(VSTMainFrame* frame, void*, int) {
    if (!frame) return -1;
    DUVorudEditor* editor = frame->getEditor();
    auto markViews = [&] {
        if (editor->focusedView) editor->focusedView->setDirty(true);
        if (editor->patternEditor) editor->patternEditor->markDirty(true, -1);
    };
    // The editor stays blocked and its frame gives up topmost while the menu is open. Both are put
    // back after popupMenu returns, so no path between the two blocks may leave early.
    if (editor) {
        editor->blocked = true;
        if (editor->mainFrame && !editor->isOwnHost()) editor->mainFrame->setTopmost(false);
        markViews();
    }
    VSTMenu menu;
    buildMenu(menu, root, 0xFFFFFFFF);
    rebuildItemMap();
    const int answer = frame->popupMenu(menu);
    const auto found = answer != -1 ? itemMap.find(answer) : itemMap.end();
    // Without a known answer the selection falls back to the root, but value is not touched. A
    // draw that is given the old value finds the entry again through findNode.
    selected = found != itemMap.end() && found->second ? found->second : root;
    if (editor) {
        editor->blocked = false;
        if (editor->mainFrame && !editor->isOwnHost()) editor->mainFrame->setTopmost(editor->alwaysOnTop);
        markViews();
    }
    return answer;
}

void DUVorudDropList::draw(IDrawContext* ctx, const Value& given, bool isFocused) {
    const int w = rect.width();
    const int v = given.asInt();
    // The face is a cached picture, rebuilt only when the value, the focus or the dirty mark calls
    // for it. A value that matches no node keeps the current selection.
    if (v != value || isFocused != drawnFocus || isDirty() || !face) {
        if (TreeNodeT* node = findNode(0, v)) selectNode(node);
        drawnFocus = isFocused;
        setDirty(false);
        D2DDrawContext c(w, 11, 0, 5);
        if (background) background->drawAt(&c, {0, 0, w, 11}, {0, 0});
        // Gives 0 or 1 by focus, and 8 or 9 for the small variant.
        const int fontIndex = (isFocused ? 1 : 0) + (small ? 8 : 0);
        if (BitmapFont* font = widgetBitmapFont(fontIndex))
            drawBitmapText(&c, selected ? selected->label.c_str() : "", 2, 2, font, 0, 0);
        c.toBitmap(face);
    }
    if (!ctx || !face) return;
    // Destination and source move by the same inset, so an unframed list loses its edges while the
    // picture itself stays in place.
    const int inset = framed ? 0 : 2;
    face->drawAt(ctx, {rect.left + inset, rect.top + inset, rect.right - inset, rect.top + 11}, {inset, inset});
}

void DropList::draw(IDrawContext* ctx, const Value& given, bool isFocused) {
    const int w = rect.width();
    const int h = rect.height();
    const int b = framed ? border() : 0;
    const Rect textBox{0, 0, w - b, h - b};
    setCornerRadius(nullptr, 0);
    // The background does not depend on value or focus, so it is kept and copied under each new
    // face.
    if (!face || !background) {
        D2DDrawContext back(w, h, 0, 5);
        back.clear(shape.colour);
        back.setFillColour(0x000000FF);
        back.fillRoundRect({0, 0, w, h}, shape);
        back.toBitmap(background);
    }
    const bool integer = given.isInteger();
    const std::string& selectedLabel = selected ? selected->label : currentText;
    // The text comparison catches setItemText, which changes a label without marking the list
    // dirty. Values that are not integers always take the redraw below.
    const bool unchanged =
        !isDirty() && integer && given.asInt() == value && isFocused == drawnFocus && face && text == selectedLabel;
    if (unchanged) {
        if (ctx) face->drawAt(ctx, rect, {0, 0});
        return;
    }
    // An integer moves the selection and shows its label. A text value is shown as given and
    // leaves the selection alone, and any other kind keeps the previous text.
    if (integer) {
        if (TreeNodeT* node = findNode(0, given.asInt())) selectNode(node);
        text = selected ? selected->label : "";
    } else if (given.which() == Value::kText) {
        const char* t = given.asText();
        text = t ? t : "";
    }
    drawnFocus = isFocused;
    setDirty(false);
    D2DDrawContext c(w, h, 0, 5);
    background->drawAt(&c, {0, 0, w, h}, {0, 0});
    c.setFontByName("Quorvenda", getStyle()->fontSize, small ? 8 : 0);
    if (isFocused) {
        c.setFillColour(themeColours[18]);
        c.fillRect(textBox);
        c.setFontColour(themeColours[9]);
    } else {
        c.setFontColour(themeColours[18]);
    }
    c.drawText(text.c_str(), textBox, false, 0);
    c.toBitmap(face);
    if (ctx) face->drawAt(ctx, rect, {0, 0});
}

}  // namespace TQ
