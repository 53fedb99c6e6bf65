// Rich text (individually styled characters) and animated rich text.
//
// SEAM (rich text): the characters as a plain array with the fields the drawing contexts and the
// code graphics read, the animated text with its progress curve and per-frame routine, and the
// two fade routines. The fixed-capacity array type and its assertions come with the toolkit.
#pragma once

#include "ui/toolkit/Anim.h"
#include "ui/toolkit/IDrawContext.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace TQ {

namespace Rich {

class Character {
public:
    RGBA colour = Colours::kBlack;  // the alpha byte is the character's opacity
    FontInfo font;                  // an empty face: the context's font
    std::uint8_t character = 0;
    std::uint8_t animation[8] = {};

    std::uint8_t alpha() const { return static_cast<std::uint8_t>(colour & 0xFF); }
    void setAlpha(std::uint8_t a) { colour = (colour & 0xFFFFFF00u) | a; }
};

class Text {
public:
    Text() = default;
    /// One character per byte of the text, each with the font and colour.
    Text(std::string_view text, const FontInfo& font, RGBA colour) : characters(text.size()) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            characters[i].character = static_cast<std::uint8_t>(text[i]);
            characters[i].font = font;
            characters[i].colour = colour;
        }
    }
    int size() const { return static_cast<int>(characters.size()); }

    std::vector<Character> characters;
};

}  // namespace Rich

/// Rewrites the characters of a rich text from an animation's progress (0 to 1).
using AnimTextRoutine = void (*)(Rich::Text* text, float progress);

/// Character i of n gets the opacity clamp(2p - i / n, 0, 1): the text appears from its first
/// character to its last, each taking half of the time.
inline void fadeInText(Rich::Text* text, float p) {
    const int n = text->size();
    for (int i = 0; i < n; ++i) {
        const float a = std::clamp(2 * p - static_cast<float>(i) / static_cast<float>(n), 0.0f, 1.0f);
        text->characters[static_cast<std::size_t>(i)].setAlpha(static_cast<std::uint8_t>(static_cast<int>(a * 255 + 0.5f)));
    }
}

/// The reverse: the text disappears from its first character to its last.
inline void fadeOutText(Rich::Text* text, float p) {
    const int n = text->size();
    for (int i = 0; i < n; ++i) {
        const float a = std::clamp(1 - (2 * p - static_cast<float>(i) / static_cast<float>(n)), 0.0f, 1.0f);
        text->characters[static_cast<std::size_t>(i)].setAlpha(static_cast<std::uint8_t>(static_cast<int>(a * 255 + 0.5f)));
    }
}

/// A rich text bound to a progress curve and a per-frame routine (may be null); owns its text.
class AnimText {
public:
    virtual ~AnimText() = default;

    Anim<float> progress;
    AnimTextRoutine onFrame = nullptr;
    std::unique_ptr<Rich::Text> text;
};

}  // namespace TQ
