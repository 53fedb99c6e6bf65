/*
 * Builds the tree by appending nodes and renders it by recursion, copying labels into the output
 * unescaped, so callers pass finished HTML.
 */
#include "ui/visuals/help/HTMLTree.h"

#include <algorithm>
#include <cstring>

namespace TQ {

TreeNodeT* HTMLTree::append(TreeNodeT& parent, const char* name, std::string text) {
    auto* node = new TreeNodeT();
    // The copy brings no terminator; the name relies on the new node starting out zeroed, with its
    // last byte left untouched.
    const std::size_t n = std::min(std::strlen(name), static_cast<std::size_t>(TreeNode::kNameSize - 1));
    std::memcpy(node->name, name, n);
    node->label = std::move(text);
    node->parent = &parent;
    parent.children.push_back(node);
    return node;
}

void HTMLTree::writeItems(const TreeNodeT& node, std::string& out) {
    for (const TreeNodeT* child : node.children) {
        if (!child->children.empty()) {
            out += "<li><span class='caret'>";
            out += child->label;
            out += "</span><ul class='nested'>";
            writeItems(*child, out);
            out += "</ul>";
        } else {
            out += "<li class='keyword'>";
            out += child->label;
        }
        out += "</li>";
    }
}

// A collapsed or childless node is its own answer, and null gives null.
TreeNodeT* lastVisibleDescendant(TreeNodeT* node) {
    while (node && node->expanded && !node->children.empty()) node = node->children.back();
    return node;
}

}  // namespace TQ
