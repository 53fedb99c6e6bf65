/*
 * Splits one live message into cells of equal size, so that a scene can step through plain and
 * tracked records alike.
 */
#include "ui/visuals/vision/Vision.h"

#include <algorithm>
#include <cstring>

namespace TQ::AI {

bool readLiveMessage(const std::uint8_t* message, std::size_t length, char* cells, std::size_t& count) {
    count = 0;
    length = std::min(length, kLiveMessageBytes);
    constexpr std::size_t kHeader = 2 + 8;  // "Ov" and the frame number, which is not used
    if (!message || length <= kHeader || message[0] != 'O' || message[1] != 'v' || message[2] == 0) return false;
    std::size_t at = kHeader;
    while (at < length) {
        const std::size_t n = recordLength(static_cast<char>(message[at]));
        if (n == 0) {
            count = 0;
            return false;
        }
        if (length - at - 1 < n) break;
        char* cell = cells + count * kRecordCell;
        // Vision reuses its cells between messages, so the zeros keep an earlier tracked record's
        // last four characters from trailing a plain one.
        std::memset(cell, 0, kRecordCell);
        std::memcpy(cell, message + at + 1, n);
        ++count;
        at += 1 + n;
    }
    return true;
}

}  // namespace TQ::AI
