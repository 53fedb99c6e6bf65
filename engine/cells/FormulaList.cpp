/*
 * Keeps formulas in a singly linked list sorted by member, with a node count and a field mask
 * cached beside it. Edits go through links (pointers to the pointer that holds a node), so the
 * head needs no special case. set() and deleteFrom() finish with update(), which rebuilds the mask
 * from the remaining nodes, while insert() only adds bits. The XML reader stores through set(),
 * and getSection() hands out views into the stored texts.
 */
#include "engine/cells/FormulaList.h"

#include "engine/io/FileBuffer.h"
#include "engine/io/XmlElement.h"
#include "engine/io/XmlEscape.h"

#include <algorithm>
#include <cassert>

namespace TQ {

std::uint32_t FormulaList::maskOf(int member) {
    // Bits overlap: members 3, 4 and 5 share 4, and member 6 has 24, the union of 8 (member 7) and
    // 16 (member 8). A removed member's bits therefore cannot just be cleared from the mask;
    // update() recomputes it.
    static constexpr std::uint32_t kMasks[] = {63, 1, 2, 4, 4, 4, 24, 8, 16, 64, 0};
    return (member >= 0 && member < static_cast<int>(std::size(kMasks))) ? kMasks[member] : 0;
}

std::uint32_t FormulaList::copyFlagOf(int member) {
    // Indexed by member like the mask table, but with its own values: members 0 and 10 both give
    // 0x80. A member outside the table selects nothing.
    static constexpr std::uint32_t kFlags[] = {0x80, 1, 2, 4, 4, 4, 0x18, 8, 0x10, 0x100, 0x80};
    return (member >= 0 && member < static_cast<int>(std::size(kFlags))) ? kFlags[member] : 0;
}

FormulaList::FormulaList(const FormulaList& other) { assign(other); }

FormulaList& FormulaList::operator=(const FormulaList& other) {
    if (this != &other) assign(other);
    return *this;
}

FormulaList::~FormulaList() { clear(); }

FormulaList::Node* FormulaList::find(int member) {
    for (Node* n = head_; n; n = n->next)
        if (n->member == member) return n;
    return nullptr;
}

const FormulaList::Node* FormulaList::find(int member) const { return const_cast<FormulaList*>(this)->find(member); }

// Stops at the first link whose node is not below the member. Inserting 3 into 1, 4 stops at the
// link from 1 to 4, and the new node takes over that link's old target. The text is stored as
// given; carriage returns stay until the next update().
FormulaList::Node* FormulaList::insert(int member, const std::string& text) {
    Node** link = &head_;
    while (*link && (*link)->member < member) link = &(*link)->next;
    if (*link && (*link)->member == member) {
        (*link)->text = text;
        return *link;
    }
    *link = new Node{member, text, *link};
    ++count_;
    mask_ |= maskOf(member);
    return *link;
}

void FormulaList::set(int member, const std::string& text) {
    if (!text.empty()) {
        insert(member, text);
    } else {
        for (Node** link = &head_; *link; link = &(*link)->next) {
            if ((*link)->member == member) {
                Node* gone = *link;
                *link = gone->next;
                delete gone;
                --count_;
                // Members do not repeat, so one removal is enough. Going on would also step from
                // the link past the node that has just moved into it.
                break;
            }
        }
    }
    update();
}

void FormulaList::deleteFrom(Node*& link) {
    Node* n = link;
    // The list is cut before anything is freed, so the walk in update() ends ahead of the deleted
    // nodes. The link must belong to this list, because count_ drops by one per node.
    link = nullptr;
    while (n) {
        Node* next = n->next;
        delete n;
        --count_;
        n = next;
    }
    update();
    assert(validate());
}

void FormulaList::assign(const FormulaList& other) {
    // Without this test clear() would destroy the nodes about to be copied.
    if (this == &other) return;
    assert(validate() && other.validate());
    clear();
    // tail is the link to fill next, so appending keeps the source's order without searching.
    Node** tail = &head_;
    for (const Node* n = other.head_; n; n = n->next) {
        *tail = new Node{n->member, n->text, nullptr};
        tail = &(*tail)->next;
        ++count_;
    }
    mask_ = other.mask_;
    assert(validate());
}

void FormulaList::update() {
    mask_ = 0;
    for (Node* n = head_; n; n = n->next) {
        mask_ |= maskOf(n->member);
        std::erase(n->text, '\r');
    }
}

// The test on neighbours rejects equal members as well as descending ones.
bool FormulaList::validate() const {
    int nodes = 0;
    std::uint32_t mask = 0;
    for (const Node* n = head_; n; n = n->next) {
        if (n->next && n->next->member <= n->member) return false;
        mask |= maskOf(n->member);
        ++nodes;
    }
    return nodes == count_ && mask == mask_;
}

bool FormulaList::operator==(const FormulaList& other) const {
    if (count_ != other.count_) return false;
    // Both lists are sorted, so comparing them node by node is enough. The mask follows from the
    // members and is not compared.
    const Node* a = head_;
    const Node* b = other.head_;
    for (; a && b; a = a->next, b = b->next)
        if (a->member != b->member || a->text != b->text) return false;
    return !a && !b;
}

void FormulaList::readXml(FileBuffer& reader, const XmlElement& element) {
    std::int32_t member = 0;
    // Both reads go to the same variable, so the order decides that "member" wins when both are
    // present.
    element.readInt("expression", member);
    element.readInt("member", member);
    std::string text;
    // A self-closing element has no text of its own: what follows it belongs to its parent.
    if (element.isOpen()) reader.readText(text);
    set(member, text);
}

void FormulaList::writeXml(std::FILE* file) const {
    for (const Node* n = head_; n; n = n->next) {
        XmlAttribute expression;
        makeIntAttribute(expression, "expression", n->member, true);
        XmlElement("formula", XmlKind::Open, &expression, 1).write(file, false, false);
        std::string text;
        escapeText(n->text, text, XmlEscape::kWriteText);
        std::fwrite(text.data(), 1, text.size(), file);
        XmlElement("formula", XmlKind::Close).write(file, false, true);
    }
}

bool FormulaList::getSection(int member, std::string_view& out, FormulaSection section) const {
    static constexpr std::string_view kRows = "ROWS:\n";
    static constexpr std::string_view kFrames = "FRAMES:\n";
    const Node* node = find(member);
    if (!node) return false;
    const std::string_view text = node->text;
    if (section == FormulaSection::whole) {
        out = text;
        return true;
    }
    // The marker ends in a bare line feed, so a text with "\r\n" matches only after update() has
    // removed the carriage returns.
    if (!text.starts_with(kRows)) {
        if (section != FormulaSection::rows) return false;
        out = text;
        return true;
    }
    const std::size_t marker = text.size() >= kFrames.size() ? text.find(kFrames) : std::string_view::npos;
    if (section == FormulaSection::frames) {
        if (marker == std::string_view::npos) return false;
        out = text.substr(marker + kFrames.size());
        return true;
    }
    const std::size_t end = marker == std::string_view::npos ? text.size() : marker;
    // In "ROWS:\na\nFRAMES:\nb" the marker is at 8, so the row part is 2 characters from 6, "a\n",
    // and the frame part starts at 16, "b". A row part with nothing in it still returns true with
    // an empty view.
    out = text.substr(kRows.size(), end - kRows.size());
    return true;
}

}  // namespace TQ
