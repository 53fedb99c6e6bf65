/*
 * Supplies the undo history's helpers that need no song model: the local time and the checkpoint
 * texts.
 */
#include "engine/support/Undo.h"

#include <cstring>
#include <ctime>

#include "platform/CLocale.h"

namespace TQ {

TimeStamp localTimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    // A failed conversion gives all zeros, so the checkpoint can still be stored.
    if (!localtime_r(&now, &t)) return TimeStamp{};
    return TimeStamp{t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon,
                     t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
}

void formatCheckpointText(char (&out)[kCheckpointTextSize], int number, std::string_view edit,
                          const TimeStamp& stamp) {
    if (edit == "User Checkpoint") {
        System::format(out, sizeof out, "%.3d: User Checkpoint (%.2d:%.2d)", number, stamp.hours,
                       stamp.minutes);
    } else {
        // A string_view need not end in a zero, so its length goes in as the precision; number 7
        // with edit "Cut" gives "007: Cut".
        System::format(out, sizeof out, "%.3d: %.*s", number, static_cast<int>(edit.size()),
                       edit.data());
    }
}

void copyCheckpointText(char (&out)[kCheckpointTextSize], std::string_view text) {
    // Keeps one byte for the terminator: a text of 70 characters is cut to 63.
    const std::size_t n = std::min(text.size(), sizeof out - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void formatUndoPatternName(char (&out)[16], int number) {
    System::format(out, sizeof out, "Pattern %.3d", number);
}

}  // namespace TQ
