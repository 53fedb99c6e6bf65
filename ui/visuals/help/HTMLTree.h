// The tree the code reference page is rendered from: nodes named by their keyword (a heading's
// title), each carrying its entry's HTML in `label`, children in insertion order.
#pragma once

#include "ui/toolkit/TreeView.h"

#include <string>

namespace TQ {

class HTMLTree : public TreeNodeT {
public:
    HTMLTree() = default;
    /// Appends `text` as a new child of `parent`, named `name` (cut to 259 characters).
    static TreeNodeT* append(TreeNodeT& parent, const char* name, std::string text);
    /// Renders the children of `node` into `out`: a child with children as a caret and its nested
    /// list, any other as a keyword item.
    static void writeItems(const TreeNodeT& node, std::string& out);
};

/// While the node is expanded and has children, its last child; the node reached.
TreeNodeT* lastVisibleDescendant(TreeNodeT* node);

}  // namespace TQ
