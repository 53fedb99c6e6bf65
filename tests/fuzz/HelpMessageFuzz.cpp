// Texts a page may post to the editor's help frame: whatever arrives, nothing longer than the
// bound or outside plain ASCII reaches the engine, and what does reach it is an event whose text
// form parses again.
#include "engine/core/LiveEvent.h"
#include "ui/visuals/help/HelpFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

struct CheckingOwner : TQ::HelpOwner {
    std::uint32_t detectionFrames() override { return 10; }
    bool selectDetectionFrame(std::uint32_t) override { return true; }
    bool sendToEngine(const TQ::LiveEvent& event) override {
        char text[TQ::LiveEvent::kPayload + 64];
        if (TQ::LiveEvent::format(event, text, sizeof text) != 0) {
            auto again = std::make_unique<TQ::LiveEvent>();
            if (!TQ::LiveEvent::parse(text, *again)) std::abort();
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TQ::HelpBrowser browser{"/nonexistent/quorvenda-help"};
    static CheckingOwner owner;
    static TQ::HelpFrame frame{browser, 0, {0, 0, 344, 400}, &owner};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool plain = size <= TQ::IHelp::kMaxMessageBytes;
    for (const char c : text) plain = plain && static_cast<unsigned char>(c) < 0x80;
    const std::uint64_t droppedBefore = frame.droppedMessages;
    frame.handleEventText(text);
    if (!plain && frame.droppedMessages == droppedBefore) std::abort();
    return 0;
}
