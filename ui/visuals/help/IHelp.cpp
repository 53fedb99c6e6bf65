/*
 * Turns a page's posted text into a LiveEvent for the panel's own handleEvent, after size,
 * character and parse checks that each count and log a refusal; it also keeps the splitter state
 * isResizing reads.
 */
#include "ui/visuals/help/IHelp.h"

#include "engine/core/LiveEvent.h"
#include "platform/SystemLog.h"

#include <algorithm>
#include <memory>

namespace TQ {

bool IHelp::handleEventText(std::string_view text) {
    const auto drop = [&](const char* why) {
        ++droppedMessages;
        System::logLine(std::string("Help: a page's message was dropped: ") + why);
        return false;
    };
    if (text.size() > kMaxMessageBytes) return drop("longer than 1024 bytes");
    // Our pages post ASCII commands; anything else is not one of theirs.
    if (std::any_of(text.begin(), text.end(), [](char c) {
            // Where char is signed, bytes from 0x80 up would compare as negative numbers without
            // this cast.
            const auto u = static_cast<unsigned char>(c);
            return u >= 0x80 || (u < 0x20 && c != '\t' && c != '\n' && c != '\r');
        }))
        return drop("not plain text");
    // A posted JSON string keeps its quotes: the command is inside them.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    auto event = std::make_unique<LiveEvent>();
    // Text of only spaces, or a bare pair of quotes, is empty by now and is dropped before
    // parsing.
    if (text.empty() || !LiveEvent::parse(text, *event)) return drop("not an event");
    return handleEvent(*event);
}

bool IHelp::setResizing(bool resizingNow, bool hoverNow) {
    const bool changed = resizingNow != resizing;
    resizing = resizingNow;
    // A drag counts as hovering too, but a change of hover alone still returns false.
    hover = resizingNow || hoverNow;
    return changed;
}

}  // namespace TQ
