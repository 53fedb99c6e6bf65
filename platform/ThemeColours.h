// The program-wide colour table that every widget and panel reads by index (0xRRGGBBAA), and its
// dark and light presets. The table holds the dark preset from load.
#pragma once

#include <array>
#include <cstdint>

namespace TQ {

inline constexpr int kThemeColourCount = 22;
using ThemeTable = std::array<std::uint32_t, kThemeColourCount>;

inline constexpr ThemeTable darkTheme = {
    0x101010FF, 0x58403CFF, 0x34302CFF, 0x224488FF, 0x4084C0FF, 0x336699FF, 0x8BBCDCFF, 0x606168FF,
    0x404145FF, 0x101010FF, 0x7F7F7FFF, 0xFFFFFFFF, 0x202020FF, 0x739BB6FF, 0x101010FF, 0x738795FF,
    0xFFFFFFFF, 0xC0C0C0FF, 0xFFFFFFFF, 0x808080FF, 0xADD3EBFF, 0x495865FF,
};

inline constexpr ThemeTable lightTheme = {
    0x24201CFF, 0xBCB4ACFF, 0xD0C8C0FF, 0x224488FF, 0x4084C0FF, 0x336699FF, 0x577589FF, 0x8C8278FF,
    0x554D46FF, 0x24201CFF, 0x808080FF, 0x000000FF, 0xE4DCD4FF, 0x577589FF, 0xA8A098FF, 0x739BB6FF,
    0xE0DCD8FF, 0x8C8278FF, 0xFFFFFFFF, 0x808080FF, 0x739BB6FF, 0x31424EFF,
};

/// Read on the user-interface thread; changed only through setColourScheme.
extern ThemeTable themeColours;

/// Copies the light (true) or the dark (false) preset into the table, all entries at once.
void setColourScheme(bool light);

}  // namespace TQ
