// One engine event: what reaches a running engine from outside its audio block as a message (a
// text from the live link, a call of the embedding interface, the help panel) and its text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace TQ {

struct LiveEvent {
    static constexpr std::size_t kPayload = 4096;

    enum Type : std::int32_t {
        kUnknown = 0,
        kPing = 1,
        kMidi = 2,
        kRun = 3,
        kSet = 4,
        kCode = 5,
        kData = 6,
        kVideoFrame = 7,
        kDetections = 8,
        kFocus = 9,
        kHelp = 10,
        kPlay = 11,
    };

    std::int32_t type = kUnknown;
    std::uint64_t length = 0;  // payload bytes in use
    std::uint8_t payload[kPayload] = {};

    /// The text form to an event. Only the first character selects the kind. False (the event
    /// is then of no use) when the text is refused: an unknown kind, a missing or malformed
    /// argument, a hexadecimal digit that is not one, a SET value that is not a finite number.
    /// Texts and names end at the text's first zero byte and are cut to fit the payload.
    static bool parse(std::string_view text, LiveEvent& event);

    /// Writes the event's text form into `out` (terminated); answers its length, or 0 when the
    /// kind has no text form or the text and its terminator do not fit `size`.
    static std::size_t format(const LiveEvent& event, char* out, std::size_t size);

    /// The text of a payload that holds one (RUN, CODE, the name of SET and DATA).
    std::string_view text(std::size_t offset = 0) const;

    /// Fills a text event (RUN, CODE): the text with its terminator. False when it does not fit.
    bool setText(std::int32_t kind, std::string_view value);
};

}  // namespace TQ
