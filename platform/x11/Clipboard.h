// The CLIPBOARD selection for the system's single-byte text: offered as UTF8_STRING, STRING and
// TEXT (large texts incrementally), read as UTF8_STRING or else STRING, converted from and to
// code page 1252 ("?" for what the code page lacks).
//
// Reading waits at most one second for the owner, whatever it does, and refuses more than
// 16 MiB: another client can neither hang the editor nor flood it.
#pragma once

#include "platform/x11/Connection.h"

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace TQ::X11 {

class Clipboard : public EventTarget {
public:
    static constexpr int kWaitMs = 1000;
    static constexpr std::size_t kMaxBytes = 16u << 20;
    /// Incremental transfers served at once: a requestor that never reads its chunks must not
    /// make us hold copies of the text without end.
    static constexpr std::size_t kMaxTransfers = 4;

    static Clipboard& get();

    /// Owns the clipboard with the text; false without a display or when another client keeps it.
    bool setText(std::string_view text);
    /// The clipboard's text; false when there is none, the owner does not answer in time or
    /// offers too much.
    bool getText(std::string& out);
    /// Gives up the clipboard (and the display it keeps open).
    void relinquish();
    bool owning() const { return owning_; }

    void handleEvent(XEvent& event) override;

private:
    struct Outgoing {  // an incremental transfer to one requestor
        Window requestor = 0;
        Atom property = 0, type = 0;
        std::string data;
        std::size_t offset = 0;
    };

    bool openWindow();
    void closeWindowIfIdle();
    void answer(XSelectionRequestEvent& request);
    void watch(XEvent& event);
    bool awaitEvent(int type, std::int64_t deadline, XEvent& out);
    bool readProperty(std::string& out, Atom& type, std::int64_t deadline);

    Display* display_ = nullptr;
    Window window_ = 0;
    bool owning_ = false;
    std::string utf8_, cp1252_;
    std::deque<XEvent> incoming_;
    std::map<std::pair<Window, Atom>, Outgoing> outgoing_;
    int watcher_ = 0;
    bool reading_ = false;  // a read pumps events: a read or close they start must wait for it
};

}  // namespace TQ::X11
