// The cell code built-ins that draw lines, boxes, fills and animated text over the pattern view
// (gfx_clear, gfx_move, gfx_draw, gfx_box, gfx_fill, gfx_text, gfx_font, gfx_colour, gfx_fade),
// and the drawing objects they create.
//
// The built-ins append objects to the formula context's pending container; the editor later moves
// them into the displayed container, which draws them in order on every repaint. Anchors name
// cells of the pattern on display (or coordinates) and become pixels through the pattern view the
// container draws for.
//
// The pen, the current font and the font animation are shared by every parser of the process
// without a lock: code runs under the song lock on whichever thread evaluates it.
#pragma once

#include "engine/formula/GraphicsObjects.h"
#include "engine/formula/TypedValue.h"
#include "engine/draw/RichText.h"

#include <cstddef>
#include <string_view>

namespace TQ {

namespace Graphics {

/// The pixel point of an anchor in a view; without a view, its offsets (unset = 0) as pixels.
/// Either way held within 2^28 pixels of the origin.
Point anchorToPixels(const Anchor& anchor, const PatternView* view);

/// The base of the objects code creates. They come from a fixed pool of slots, never from the
/// heap, since code creates them on the audio thread during playback. Any thread may create and
/// delete them.
class CodeObject : public Object {
public:
    static constexpr std::size_t kSlotSize = 640;
    static constexpr int kSlots = 4096;

    /// A free slot; std::bad_alloc when every slot is in use.
    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;
    /// A free slot, or null when every slot is in use (tried once, never waiting).
    static void* trySlot() noexcept;
    /// Slots handed out and not yet returned.
    static int slotsInUse();
};

/// A line from the first anchor to the second.
class Line : public CodeObject {
public:
    void draw(IDrawContext* dc) override;
    Anchor second;
};

/// The outline of the rectangle between the anchors.
class Box : public Line {
public:
    void draw(IDrawContext* dc) override;
};

/// The rectangle between the anchors, filled.
class Fill : public Box {
public:
    void draw(IDrawContext* dc) override;
};

/// The font that texts take when they are created: face (at most 31 characters; empty until code
/// sets one: such texts draw in the system's own font), size (0 = fit the rectangle) and style.
struct FontChoice {
    char face[FontInfo::kNameSize] = {};
    int size = 0;
    int style = 0;
};

/// A text in the rectangle between the anchors. Leading escape pairs choose bold (\b), italic
/// (\i), left (\l) or right (\r) alignment; texts are centred otherwise.
class Text : public Fill {
public:
    void draw(IDrawContext* dc) override;
    /// The text (a string value's, so it always fits), NUL-terminated.
    void setText(std::string_view value);
    char text[Formula::kStringEntrySize] = {};
    FontChoice font;
    float scale = 1;
};

/// A text that an animation routine rewrites on every frame (revealing it, or leaving it as it is).
/// Its rich text is the one part of a code object that comes from the heap: it is made from the
/// text at the first draw, on the thread that draws, never where code creates the object.
class TextAnim : public Fill {
public:
    void draw(IDrawContext* dc) override;
    /// The text without its leading escapes, NUL-terminated (a string value's, so it always fits).
    char source[Formula::kStringEntrySize] = {};
    bool isAnimating() override { return !anim.progress.finished(); }
    AnimText anim;
    FontChoice font;
    float scale = 1;
    int escapeStyle = 0;  // from the text's leading escapes
    int alignment = 1;    // 0 left, 1 centre, 2 right
};

/// Sets the frame, font and fill colours of everything drawn after it, possibly fading.
class Colour : public CodeObject {
public:
    void draw(IDrawContext* dc) override;
    bool isAnimating() override { return !colour.finished(); }
    AnimColour colour;
};

/// Clears (code 0) or fades out over the seconds (code 1) what was drawn before; the editor acts
/// on it when it takes the pending objects. Draws nothing.
class Command : public CodeObject {
public:
    enum Code : int { kClear = 0, kFade = 1 };
    void draw(IDrawContext*) override {}
    int code = kClear;
    double seconds = 0;
};

/// Marks that code chose a font (texts take the font when they are created). Draws nothing.
class Font : public CodeObject {
public:
    void draw(IDrawContext*) override {}
};

/// The drawing state code keeps between calls.
struct CodeDrawingState {
    Anchor pen;              // where the next gfx_draw line starts
    FontChoice font;         // what the next texts take
    Anim<float> fontAnimation;  // restarted by gfx_font with animation arguments
};

/// The process's drawing state; `resetCodeDrawingState` puts it back as at start.
CodeDrawingState& codeDrawingState();
void resetCodeDrawingState();

}  // namespace Graphics

namespace Formula {

class DUVorudParser;

/// Defines these built-ins in a parser.
void registerGraphicsVocabulary(DUVorudParser& parser);

}  // namespace Formula

}  // namespace TQ
