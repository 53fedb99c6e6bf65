/*
 * Exchanges text with other X clients through the CLIPBOARD selection, holding it as Windows-1252
 * for the program and as UTF-8 for the others. One hidden window carries both directions: setText
 * makes it the selection's owner and answer serves the requests that follow, while getText asks a
 * foreign owner to write into a property of that window. Replies arrive through handleEvent, which
 * queues them in incoming_ until awaitEvent takes them out. Large answers are parked in outgoing_
 * and fed on by watch, chunk by chunk. The window and its hold on the connection last only while
 * owning_, reading_ or outgoing_ needs them.
 */
#include "platform/x11/Clipboard.h"

#include "platform/SystemLog.h"
#include "platform/TextConversion.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <vector>

namespace TQ::X11 {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Latin-1 for STRING: the code page's own characters 0x80-0x9F are not in it.
std::string toLatin1(const std::string& cp1252) {
    std::string out = cp1252;
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        // The euro sign, 0x80 in Windows-1252, goes out as '?', while 0xE9 (e acute) means the
        // same in both sets and stays.
        if (b >= 0x80 && b < 0xA0) c = '?';
    }
    return out;
}

std::string latin1ToUtf8(const std::string& latin1) {
    std::string out;
    for (const char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // Latin-1 bytes equal their code points, so two UTF-8 bytes are enough: 0xE9 gives
            // 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::size_t maxRequestBytes(Display* d) {
    // Xlib counts requests in units of four bytes, and the extended size is 0 when the server
    // lacks big requests. The 100 bytes taken off leave room for the request's own header: 65535
    // units give 262040 bytes, just under the cap of 262144.
    long units = XExtendedMaxRequestSize(d);
    if (units <= 0) units = XMaxRequestSize(d);
    return std::min<std::size_t>(static_cast<std::size_t>(units) * 4 - 100, 256 * 1024);
}

}  // namespace

Clipboard& Clipboard::get() {
    static Clipboard clipboard;
    return clipboard;
}

// Does nothing when the window is already there, so the connection is acquired once per window and
// the single release in closeWindowIfIdle balances it.
bool Clipboard::openWindow() {
    if (window_) return true;
    display_ = Connection::acquire();
    if (!display_) return false;
    XSetWindowAttributes a{};
    // Without this mask the server would not report the values an owner writes into our window's
    // properties.
    a.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &a);
    Connection::registerWindow(window_, this);
    // Chunks are deleted from the requestors' windows, which are not registered to this object, so
    // those events need a watcher and do not come through handleEvent.
    watcher_ = Connection::addWatcher([this](XEvent& e) { watch(e); });
    return true;
}

// Safe to call after any change of state: it returns early while we own the selection, a read is
// under way or a transfer is open. The connection is released last, because the calls before it
// still use the display.
void Clipboard::closeWindowIfIdle() {
    if (!window_ || owning_ || reading_ || !outgoing_.empty()) return;
    Connection::removeWatcher(watcher_);
    Connection::unregisterWindow(window_);
    XDestroyWindow(display_, window_);
    window_ = 0;
    incoming_.clear();
    display_ = nullptr;
    Connection::release();
}

bool Clipboard::setText(std::string_view text) {
    if (!openWindow()) return false;
    cp1252_.assign(text);
    // Both forms are made once here, so answer can serve a request without converting from the
    // program's code page to UTF-8 each time.
    utf8_ = System::windows1252ToUtf8(text);
    const Atom clipboard = Connection::atom("CLIPBOARD");
    XSetSelectionOwner(display_, clipboard, window_, Connection::lastEventTime());
    // The server ignores a claim whose time is older than the current owner's, and reports no
    // error, so the only way to know is to ask who owns the selection now.
    owning_ = XGetSelectionOwner(display_, clipboard) == window_;
    if (!owning_) closeWindowIfIdle();
    return owning_;
}

void Clipboard::relinquish() {
    if (owning_ && display_) XSetSelectionOwner(display_, Connection::atom("CLIPBOARD"), None, CurrentTime);
    owning_ = false;
    outgoing_.clear();
    closeWindowIfIdle();
}

// Takes the oldest queued event of the wanted type and leaves the others in their order. The
// deadline is a point in time, not a duration, so several waits in a row share one budget; an
// event already queued is returned even when that time has passed.
bool Clipboard::awaitEvent(int type, std::int64_t deadline, XEvent& out) {
    for (;;) {
        for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
            if (it->type != type) continue;
            out = *it;
            incoming_.erase(it);
            return true;
        }
        const std::int64_t left = deadline - nowMs();
        if (left <= 0 || !Connection::display()) return false;
        // Waits in slices of at most 20 ms, then pumps, since it is the pumped events that fill
        // incoming_.
        Connection::waitForEvent(static_cast<int>(std::min<std::int64_t>(left, 20)));
        Connection::pump();
    }
}

bool Clipboard::readProperty(std::string& out, Atom& type, std::int64_t deadline) {
    const Atom property = Connection::atom("QV_CLIPBOARD");
    auto read = [&](std::string& into, Atom& kind) {
        int format = 0;
        unsigned long count = 0, after = 0;
        // A read of length 0 returns no data but puts the value's full size in `after`, so the
        // limit is checked before anything large is fetched.
        unsigned char* data = nullptr;
        // First the size, then all of it (deleting it, which also tells an incremental owner to go on).
        if (XGetWindowProperty(display_, window_, property, 0, 0, False, AnyPropertyType, &kind, &format, &count,
                               &after, &data) != Success)
            return false;
        if (data) XFree(data);
        if (after > kMaxBytes || into.size() + after > kMaxBytes) return false;
        // The length is in units of four bytes, rounded up: 10 bytes ask for (10 + 3) / 4 = 3
        // units. The server deletes the property only when the read reaches its end.
        if (XGetWindowProperty(display_, window_, property, 0, static_cast<long>((after + 3) / 4), True,
                               AnyPropertyType, &kind, &format, &count, &after, &data) != Success)
            return false;
        if (data) {
            // Xlib hands out format 32 items as longs, which take 8 bytes each on 64-bit systems,
            // not 4.
            const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            // An INCR value holds a size hint, not text, so it is kept out of the result.
            if (kind != Connection::atom("INCR")) into.append(reinterpret_cast<const char*>(data), count * unit);
            XFree(data);
        }
        return true;
    };
    if (!read(out, type)) return false;
    if (type != Connection::atom("INCR")) return true;
    // Incremental: each new value is a chunk; an empty one ends the transfer.
    out.clear();
    for (;;) {
        XEvent e;
        if (!awaitEvent(PropertyNotify, deadline, e)) return false;
        if (e.xproperty.atom != property || e.xproperty.state != PropertyNewValue) continue;
        const std::size_t before = out.size();
        Atom chunkType = None;
        if (!read(out, chunkType)) return false;
        if (chunkType != None) type = chunkType;
        if (out.size() == before) return true;
    }
}

// Leaves `out` untouched on failure. UTF-8 is asked for first and STRING only if the owner refuses
// that; both attempts share one deadline, so a slow owner cannot double the wait.
bool Clipboard::getText(std::string& out) {
    if (owning_) {
        out = cp1252_;
        return true;
    }
    // Events are pumped during the wait, so a second read could begin inside the first; reading_
    // refuses it, and also keeps the window from being closed under the running one.
    if (reading_ || !openWindow()) return false;
    reading_ = true;
    const Atom clipboard = Connection::atom("CLIPBOARD");
    bool ok = false;
    if (XGetSelectionOwner(display_, clipboard) != None) {
        const std::int64_t deadline = nowMs() + kWaitMs;
        const Atom utf8 = Connection::atom("UTF8_STRING");
        for (const Atom target : {utf8, static_cast<Atom>(XA_STRING)}) {
            // Replies and property values left from an earlier attempt must not pass for the
            // answer to this one.
            incoming_.clear();
            XDeleteProperty(display_, window_, Connection::atom("QV_CLIPBOARD"));
            // CurrentTime: an owner refuses requests older than its ownership, and our last event
            // may be older than that.
            XConvertSelection(display_, clipboard, target, Connection::atom("QV_CLIPBOARD"), window_, CurrentTime);
            XFlush(display_);
            XEvent e;
            if (!awaitEvent(SelectionNotify, deadline, e)) break;  // a mute owner: give up
            if (e.xselection.property == None) continue;           // not offered in this form
            std::string bytes;
            Atom type = None;
            if (!readProperty(bytes, type, deadline)) break;
            if (type == utf8) out = System::utf8ToWindows1252(bytes);
            else out = System::utf8ToWindows1252(latin1ToUtf8(bytes));
            ok = true;
            break;
        }
    }
    reading_ = false;
    closeWindowIfIdle();
    return ok;
}

// A reply goes out for every request, since the requestor waits for one; its property stays None,
// meaning refused, unless a branch below has written the data.
void Clipboard::answer(XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    const Atom property = r.property != None ? r.property : r.target;  // obsolete requestors
    reply.xselection.property = None;
    const Atom utf8 = Connection::atom("UTF8_STRING"), targets = Connection::atom("TARGETS");
    ErrorTrap trap(display_);  // the requestor may be gone
    if (owning_ && r.selection == Connection::atom("CLIPBOARD")) {
        if (r.target == targets) {
            const Atom offered[] = {targets, utf8, XA_STRING, Connection::atom("TEXT")};
            XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 4);
            reply.xselection.property = property;
        } else if (r.target == utf8 || r.target == XA_STRING || r.target == Connection::atom("TEXT")) {
            const Atom type = r.target == XA_STRING ? XA_STRING : utf8;
            std::string data = type == XA_STRING ? toLatin1(cp1252_) : utf8_;
            const bool incremental = data.size() > maxRequestBytes(display_);
            // A requestor repeating a request on the same property replaces its own entry, so it
            // is let through even at the limit.
            if (incremental && outgoing_.size() >= kMaxTransfers && !outgoing_.count({r.requestor, property})) {
                // Refused (property None): too many requestors still hold transfers open.
            } else if (incremental) {
                const long size = static_cast<long>(data.size());
                // Selected before the INCR value is written, so that its deletion, which starts
                // the first chunk, cannot be missed.
                XSelectInput(display_, r.requestor, PropertyChangeMask);
                XChangeProperty(display_, r.requestor, property, Connection::atom("INCR"), 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                // The entry owns its copy of the text, so a later setText does not change a
                // transfer under way.
                outgoing_[{r.requestor, property}] = Outgoing{r.requestor, property, type, std::move(data), 0};
                reply.xselection.property = property;
            } else {
                XChangeProperty(display_, r.requestor, property, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
                reply.xselection.property = property;
            }
        }
    }
    XSendEvent(display_, r.requestor, False, 0, &reply);
    XFlush(display_);
}

// Incremental transfers go on as the requestor deletes each chunk from its own window.
void Clipboard::watch(XEvent& e) {
    if (e.type != PropertyNotify || e.xproperty.state != PropertyDelete) return;
    auto it = outgoing_.find({e.xproperty.window, e.xproperty.atom});
    if (it == outgoing_.end()) return;
    Outgoing& o = it->second;
    // With 150000 bytes the chunks are 65536, 65536 and 18928, and the next deletion gives n = 0.
    const std::size_t n = std::min(kChunk, o.data.size() - o.offset);
    ErrorTrap trap(display_);
    XChangeProperty(display_, o.requestor, o.property, o.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.data.data() + o.offset), static_cast<int>(n));
    o.offset += n;
    if (n == 0 || trap.sync()) {  // the empty chunk ends it; so does a requestor that went away
        XSelectInput(display_, o.requestor, NoEventMask);
        outgoing_.erase(it);
    }
}

void Clipboard::handleEvent(XEvent& e) {
    switch (e.type) {
        case SelectionRequest:
            answer(e.xselectionrequest);
            break;
        // Another client has taken the selection, so from here getText asks that owner instead of
        // returning our own copy.
        case SelectionClear:
            owning_ = false;
            outgoing_.clear();
            closeWindowIfIdle();
            break;
        case SelectionNotify:
        case PropertyNotify:
            incoming_.push_back(e);
            break;
        default:
            break;
    }
}

}  // namespace TQ::X11
