// Rich text (a string of individually styled characters that the drawing contexts draw) and
// animated rich text: a rich text bound to a progress curve and a per-frame routine that rewrites
// the characters from the curve's value.
#pragma once

#include "platform/ProgrammingError.h"
#include "engine/draw/Anim.h"
#include "engine/draw/Array.h"
#include "engine/draw/IDrawContext.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

namespace TQ {

namespace Rich {

class Character {
public:
    RGBA colour = Colours::kBlack;  // the alpha byte is the character's opacity, what fades change
    FontInfo font;                  // an empty face: the drawing context's font
    std::uint8_t character = 0;
    std::uint8_t animation[8] = {};  // reserved for per-character animation; kept 0

    std::uint8_t alpha() const { return static_cast<std::uint8_t>(colour & 0xFF); }
    void setAlpha(std::uint8_t a) { colour = (colour & 0xFFFFFF00u) | a; }
};

class Text : public Array<Character> {
public:
    explicit Text(int n = 0) : Array<Character>(n) {}
    /// One character per byte of the text, each with the font and colour.
    Text(std::string_view text, const FontInfo& font, RGBA colour) : Array<Character>(static_cast<int>(text.size())) {
        for (int i = 0; i < Capacity; ++i) {
            items[i].character = static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]);
            items[i].font = font;
            items[i].colour = colour;
        }
    }
};

}  // namespace Rich

/// Rewrites the characters of a rich text from an animation's progress (0 to 1).
using AnimTextRoutine = void (*)(Rich::Text* text, float progress);

namespace detail {
// The opacity byte of a fade value, clamped to 0..1.
inline std::uint8_t fadeAlpha(float a) {
    return static_cast<std::uint8_t>(static_cast<int>(std::clamp(a, 0.0f, 1.0f) * 255 + 0.5f));
}
}  // namespace detail

/// Character i of n gets the opacity 2p - i / n: the text appears from its first character to
/// its last, each character taking half of the time.
inline void fadeInText(Rich::Text* text, float p) {
    const int n = text->size();
    for (int i = 0; i < n; ++i)
        (*text)[i].setAlpha(detail::fadeAlpha(2 * p - static_cast<float>(i) / static_cast<float>(n)));
}

/// The reverse, 1 - (2p - i / n): the text disappears from its first character to its last.
inline void fadeOutText(Rich::Text* text, float p) {
    const int n = text->size();
    for (int i = 0; i < n; ++i)
        (*text)[i].setAlpha(detail::fadeAlpha(1 - (2 * p - static_cast<float>(i) / static_cast<float>(n))));
}

/// A rich text bound to a progress curve and a per-frame routine (may be null); owns its text.
class AnimText {
public:
    virtual ~AnimText() = default;

    /// Owns a copy of the text in place of its own; the curve and routine stay as they are.
    void setText(const Rich::Text& from) {
        auto copy = std::make_unique<Rich::Text>(from.size());
        copy->assign(from);
        text = std::move(copy);
    }

    /// The text; one without a text is a programming error (null after the report).
    Rich::Text* getText() const {
        if (!QV_EXPECT(text != nullptr, "text")) return nullptr;
        return text.get();
    }
    /// One frame: reads the progress curve and lets the routine rewrite the text; answers the
    /// progress.
    float advance() {
        const float p = progress.value();
        if (onFrame && text) onFrame(text.get(), p);
        return p;
    }

    Anim<float> progress;
    AnimTextRoutine onFrame = nullptr;
    std::unique_ptr<Rich::Text> text;
};

}  // namespace TQ
