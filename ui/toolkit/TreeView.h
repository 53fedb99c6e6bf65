// Tree views: a tree of labelled nodes shown as indented rows with expand marks and connector
// glyphs, one selected row, keys, mouse and a scroll bar. The same tree is the model of every
// run-time menu: drop lists show the current entry and open the whole tree as a popup menu.
#pragma once

#include "platform/TreeType.h"
#include "ui/toolkit/EditorSeams.h"
#include "ui/toolkit/Sliders.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TQ {

struct TreeNode {
    static constexpr int kNameSize = 260;
    virtual ~TreeNode() = default;
    /// The id as readers take it: the low byte unless the kind is 0.
    int effectiveId() const { return kind == 0 ? id : (id & 0xFF); }

    std::int32_t kind = 0;
    std::int32_t id = 0;
    char name[kNameSize] = {};
    std::string label;
    bool expanded = false;
};

using TreeNodeT = TreeType<TreeNode>;

/// Display-order neighbours: the first child of an expanded node (unless skipChildren), else the
/// next sibling, else the parent's next; null past the end.
TreeNodeT* nextVisible(TreeNodeT* node, bool skipChildren);
/// The previous sibling's deepest last visible descendant, or the parent.
TreeNodeT* previousVisible(TreeNodeT* node);

class DUVorudTreeview : public Control {
public:
    DUVorudTreeview();
    /// Shows `root` without owning it; null makes an owned root.
    DUVorudTreeview(const Rect& rect, TreeNodeT* root);
    ~DUVorudTreeview() override;

    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    Value onWheel(Point point, float distance) override;
    bool isActive() override { return scrollBar.dragging; }
    using Control::draw;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;
    bool setBounds(Rect& r) override;

    /// Keeps the selected row on the page; true when firstRow did not change.
    virtual bool scrollToSelected();

    /// A node appended under parent (the root when null), named "parent.name" below a named
    /// parent that is not the root; names are cut to 259 characters.
    TreeNodeT* addNode(int id, const char* name, const char* label, TreeNodeT* under = nullptr);
    /// addNode for each menu item (id, value as name, label) and its children below it.
    template <typename Items>
    void addNodes(const Items& items, TreeNodeT* under = nullptr) {
        for (const auto& item : items) {
            TreeNodeT* node = addNode(item.id, item.value, item.label, under);
            if (item.children) addNodes(*item.children, node);
        }
    }
    /// addNode with id = the root's child count, name and label = text.
    TreeNodeT* appendNode(const char* text, TreeNodeT* under = nullptr);
    /// Removes a leading "-X" from the labels of node's children (and deeper when recursive).
    void stripMarkers(TreeNodeT* node = nullptr, bool recursive = false);
    /// The first node, depth first from `from` (the root when null) itself, whose label is `label`.
    TreeNodeT* findNode(const std::string& label, TreeNodeT* from = nullptr);
    /// The selected node when it is a row, else the first row (the root before any draw).
    TreeNodeT* currentNode();
    /// Removes every node below the root and selects the root.
    void clear();

    TreeNodeT* getRoot() { return root; }
    TreeNodeT* getSelected() { return selected; }
    void select(TreeNodeT* node) { selected = node; }
    int getFirstRow() const { return firstRow; }
    void setFirstRow(int row) { firstRow = row; }
    const std::vector<TreeNodeT*>& getRows() const { return rows; }
    /// Rows laid out as a draw would lay them out (the root, then expanded children).
    void layoutRows();
    int rowsPerPage();
    DUVorudScrollbar& getScrollBar() { return scrollBar; }

protected:
    int rowIndex(TreeNodeT* node) const;
    void placeScrollBar(int width, int height);

    TreeNodeT* root = nullptr;
    TreeNodeT* selected = nullptr;
    DUVorudScrollbar scrollBar;
    std::vector<TreeNodeT*> rows;
    int firstRow = 0;
    bool ownsRoot = false;
};

class DUVorudDropList : public DUVorudTreeview {
public:
    DUVorudDropList(VSTMainFrame* mainFrame, const Rect& rect, Control* parent, TreeNodeT* root = nullptr);

    Value onKey(const KeyCode& key) override;
    Value onMouse(Point point, int flags) override;
    using Control::draw;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;
    void setFramed(bool flag) override {
        Control::setFramed(flag);
        framingChanged();
    }

    virtual void framingChanged() {}
    /// Shows the tree as a popup menu; the chosen entry's number or -1.
    virtual int openPopup(VSTMainFrame* frame, void* unused = nullptr, int flags = 0);

    /// Selects the node {kind 0, id}; false when there is none.
    bool selectId(int id);
    void setItemText(int id, const char* label);
    TreeNodeT* findNode(int kind, int id, TreeNodeT* from = nullptr);
    /// The selected node's id (its low byte when its kind is not 0).
    int selectedValue();
    /// The menu the popup shows, built from node (the root when null).
    void buildMenu(VSTMenu& menu, TreeNodeT* node, std::uint32_t path);
    const std::map<int, TreeNodeT*>& getItemMap() const { return itemMap; }

    int menuFlags = 0xFFFF;
    int columnBreak = 0;
    VSTMainFrame* mainFrame = nullptr;

protected:
    void rebuildItemMap();
    void selectNode(TreeNodeT* node);

    std::map<int, TreeNodeT*> itemMap;
    std::uint64_t reserved = 0;
    std::string currentText;
};

/// The skinned drop list of the dialogs.
class DropList : public DUVorudDropList {
public:
    using Control::draw;
    using DUVorudDropList::DUVorudDropList;
    void draw(IDrawContext* ctx, const Value& shown, bool isFocused) override;
};

}  // namespace TQ
