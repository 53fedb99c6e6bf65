// Feeds arbitrary _NET_WORKAREA contents (any count of entries, any values, any desktop number and
// screen size) to the work area reader, then fits arbitrary boxes into what it answers. Whatever
// a window manager publishes, the area must lie on the screen (or be the screen), and a fitted
// box must lie inside the area with neither side longer than the box's own.
#include "platform/x11/WorkArea.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using TQ::X11::Box;
    // A screen as X has them: 1 to 32767 pixels a side.
    const int width = 1 + take<std::uint16_t>(data, size) % 32767;
    const int height = 1 + take<std::uint16_t>(data, size) % 32767;
    const long desktop = take<std::int32_t>(data, size);
    const std::size_t count = take<std::uint8_t>(data, size);
    std::vector<long> entries;
    for (std::size_t i = 0; i < count && size > 0; ++i) entries.push_back(take<std::int32_t>(data, size));
    const Box area = TQ::X11::workAreaFrom(entries, desktop, width, height);
    if (area.left < 0 || area.top < 0 || area.right > width || area.bottom > height || area.width() <= 0 ||
        area.height() <= 0)
        std::abort();
    while (size > 0) {
        // Boxes as our windows ask for them: places and sizes within X's 16-bit range.
        const int x = take<std::int16_t>(data, size), y = take<std::int16_t>(data, size);
        const int w = take<std::uint16_t>(data, size), h = take<std::uint16_t>(data, size);
        const Box box{x, y, x + w, y + h};
        for (const Box fitted : {TQ::X11::fitInside(box, area), TQ::X11::fitFromCorner(box, area, 400, 300)}) {
            if (fitted.left < area.left || fitted.top < area.top || fitted.right > area.right ||
                fitted.bottom > area.bottom || fitted.width() > w || fitted.height() > h || fitted.width() < 0 ||
                fitted.height() < 0)
                std::abort();
        }
    }
    return 0;
}
