/*
 * Translates X11 key and pointer input into the key codes and flag bits the interface uses, and
 * turns the server's keymap into a KeyboardLayout. A key event enters at translateKey, which finds
 * the virtual key through one constant table and the typed characters through lookupCharacter,
 * falling back on characterOf for keysyms that XLookupString gives no single byte for. readLayout
 * judges keymap entries with the same two lookups, so live events and the stored layout agree on
 * what counts as a character. The functions keep no state between calls; what they know of held
 * keys and buttons comes from the state mask passed in.
 */
#include "platform/x11/Input.h"

#include "platform/TextConversion.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace TQ::X11 {

namespace {

// Several keysyms may share a number, and the table's order then matters: keysymOf takes the first
// match, so the main key has to stand before its keypad twin. Number 4 answers XK_Return, not
// XK_KP_Enter.
struct VirtualKey {
    KeySym keysym;
    int key;
};

// The keys that have a virtual key; the keypad with Num Lock off gives the navigation keys, as it
// does on the other platform.
constexpr VirtualKey kVirtualKeys[] = {
    {XK_BackSpace, 1},    {XK_Tab, 2},          {XK_ISO_Left_Tab, 2}, {XK_Return, 4},        {XK_KP_Enter, 4},
    {XK_Pause, 5},        {XK_Escape, 6},       {XK_space, 7},        {XK_End, 9},           {XK_KP_End, 9},
    {XK_Home, 10},        {XK_KP_Home, 10},     {XK_Left, 11},        {XK_KP_Left, 11},      {XK_Up, 12},
    {XK_KP_Up, 12},       {XK_Right, 13},       {XK_KP_Right, 13},    {XK_Down, 14},         {XK_KP_Down, 14},
    {XK_Page_Up, 15},     {XK_KP_Page_Up, 15},  {XK_Page_Down, 16},   {XK_KP_Page_Down, 16}, {XK_Insert, 21},
    {XK_KP_Insert, 21},   {XK_Delete, 22},      {XK_KP_Delete, 22},   {XK_KP_0, 24},         {XK_KP_1, 25},
    {XK_KP_2, 26},        {XK_KP_3, 27},        {XK_KP_4, 28},        {XK_KP_5, 29},         {XK_KP_6, 30},
    {XK_KP_7, 31},        {XK_KP_8, 32},        {XK_KP_9, 33},        {XK_KP_Multiply, 34},  {XK_KP_Add, 35},
    {XK_KP_Subtract, 37}, {XK_KP_Decimal, 38},  {XK_KP_Divide, 39},   {XK_F1, 40},           {XK_F2, 41},
    {XK_F3, 42},          {XK_F4, 43},          {XK_F5, 44},          {XK_F6, 45},           {XK_F7, 46},
    {XK_F8, 47},          {XK_F9, 48},          {XK_F10, 49},         {XK_F11, 50},          {XK_F12, 51},
    {XK_Num_Lock, 52},    {XK_Scroll_Lock, 53}, {XK_Shift_L, 54},     {XK_Shift_R, 54},      {XK_Control_L, 55},
    {XK_Control_R, 55},   {XK_Alt_L, 56},       {XK_Alt_R, 56},       {XK_Meta_L, 56},       {XK_Meta_R, 56},
    {XK_Caps_Lock, 58},   {XK_Menu, 59},
};

// Keysyms of the code page's characters outside Latin-1 that keyboards have keysyms of their own
// for (newer layouts use 0x1000000 + the character).
constexpr struct {
    KeySym keysym;
    char32_t character;
} kLegacyKeysyms[] = {
    {XK_EuroSign, 0x20AC}, {XK_Scaron, 0x0160}, {XK_scaron, 0x0161}, {XK_Zcaron, 0x017D},
    {XK_zcaron, 0x017E},   {XK_OE, 0x0152},     {XK_oe, 0x0153},     {XK_Ydiaeresis, 0x0178},
};

// The byte XLookupString gives (Latin-1 for Latin-1 keysyms, control codes with Control), else
// the keysym's character in the code page.
int lookupCharacter(XKeyEvent& event) {
    char buffer[8] = {};
    KeySym keysym = NoSymbol;
    const int n = XLookupString(&event, buffer, sizeof buffer, &keysym, nullptr);
    // The cast keeps bytes above 0x7F positive: 0xE9 becomes 233 instead of a negative number. A
    // euro keysym has no Latin-1 byte, so it goes through characterOf and ends as 0x80.
    int c = n == 1 ? static_cast<unsigned char>(buffer[0]) : characterOf(keysym);
    // The Delete key yields 0x7F here; it is known by its virtual key 22, not as a character.
    return c == 0x7F ? 0 : c;
}

}  // namespace

int virtualKeyOf(KeySym keysym) {
    for (const VirtualKey& v : kVirtualKeys)
        if (v.keysym == keysym) return v.key;
    return 0;
}

KeySym keysymOf(const KeyCode& key) {
    if (key.virtualKey != 0) {
        for (const VirtualKey& v : kVirtualKeys)
            if (v.key == key.virtualKey) return v.keysym;
        return NoSymbol;
    }
    const std::int32_t c = key.character;
    // Bytes 0x80 to 0x9F are refused because code page 1252 differs from Latin-1 there: byte 0x80
    // is the euro sign, whose keysym is not 0x80.
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF) ? static_cast<KeySym>(c) : NoSymbol;
}

int characterOf(KeySym keysym) {
    // In these two ranges the keysym, Latin-1 and code page 1252 share the same numbers, so no
    // conversion is needed.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return static_cast<int>(keysym);
    switch (keysym) {
        case XK_BackSpace:
            return 8;
        case XK_Tab:
        case XK_ISO_Left_Tab:
            return 9;
        case XK_Return:
        case XK_KP_Enter:
            return 13;
        case XK_Escape:
            return 27;
        default:
            break;
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return '0' + static_cast<int>(keysym - XK_KP_0);
    char32_t character = 0;
    // Keysyms of the Unicode form carry the character above an offset: 0x10020AC gives 0x20AC,
    // which the code page holds as 0x80.
    if (keysym >= 0x1000100 && keysym <= 0x110FFFF) character = static_cast<char32_t>(keysym - 0x1000000);
    for (const auto& legacy : kLegacyKeysyms)
        if (legacy.keysym == keysym) character = legacy.character;
    if (!character) return 0;
    const int b = System::windows1252Byte(character);
    return b < 0 ? 0 : b;
}

int keyModifiers(unsigned state) {
    int m = 0;
    if (state & ShiftMask) m |= KeyModifier::kShift;
    if (state & Mod1Mask) m |= KeyModifier::kAlt;
    if (state & ControlMask) m |= KeyModifier::kControl;
    return m;
}

KeyCode translateKey(XKeyEvent& event) {
    KeyCode key;
    // Index 0 is the key's unshifted keysym. It identifies the physical modifier key further down
    // whatever else is held.
    const KeySym keysym = XLookupKeysym(&event, 0);
    char ignored[8];
    KeySym typed = NoSymbol;
    XLookupString(&event, ignored, sizeof ignored, &typed, nullptr);
    // The keysym found with the state comes first so that Num Lock counts: the keypad's 7 gives 31
    // with it and 10 (Home) without.
    key.virtualKey = static_cast<std::uint8_t>(virtualKeyOf(typed ? typed : keysym));
    key.translated = static_cast<std::uint8_t>(lookupCharacter(event));
    XKeyEvent plain = event;
    // Works on a copy, so the caller's event keeps its state. Caps Lock and Num Lock stay in the
    // mask and still affect the character. Control+A gives translated 1 and character 97.
    plain.state &= ~(ShiftMask | ControlMask | Mod1Mask);
    key.character = lookupCharacter(plain);
    key.released = event.type == KeyRelease;
    // X gives the state before the event: a modifier key counts itself as held while pressed.
    int modifiers = keyModifiers(event.state);
    int own = 0;
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R:
            own = KeyModifier::kShift;
            break;
        case XK_Control_L:
        case XK_Control_R:
            own = KeyModifier::kControl;
            break;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
            own = KeyModifier::kAlt;
            break;
        default:
            break;
    }
    // Pressing Shift arrives without ShiftMask, so its bit is added; releasing it arrives with the
    // mask still set, so the bit is taken out.
    modifiers = key.released ? (modifiers & ~own) : (modifiers | own);
    key.modifiers = static_cast<std::uint8_t>(modifiers);
    // The empty code also drops the modifiers and the release flag. Modifier keys themselves pass,
    // having virtual keys.
    if (key.virtualKey == 0 && key.character == 0) return KeyCode{};
    return key;
}

// On a button event the state is the one before the event, so a press does not yet include its own
// button; buttonBit gives that one. The bits differ from KeyModifier's: Control is 0x10 here and 8
// there.
int mouseFlags(unsigned state) {
    int f = 0;
    if (state & Button1Mask) f |= MouseFlag::kLeft;
    if (state & Button2Mask) f |= MouseFlag::kMiddle;
    if (state & Button3Mask) f |= MouseFlag::kRight;
    if (state & ShiftMask) f |= MouseFlag::kShift;
    if (state & ControlMask) f |= MouseFlag::kControl;
    if (state & Mod1Mask) f |= MouseFlag::kAlt;
    return f;
}

int buttonBit(unsigned button) {
    switch (button) {
        case Button1:
            return MouseFlag::kLeft;
        case Button2:
            return MouseFlag::kMiddle;
        case Button3:
            return MouseFlag::kRight;
        default:
            return 0;
    }
}

std::unique_ptr<KeyboardLayout> readLayout(Display* display) {
    auto layout = std::make_unique<KeyboardLayout>();
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<::KeyCode>(first), last - first + 1, &perCode);
    if (!map) return nullptr;
    for (int code = first; code <= last && code < KeyboardLayout::kKeys; ++code) {
        // The mapping is one flat array with perCode keysyms for each key code. With first 8 and
        // perCode 7, code 38 starts at index 210.
        const KeySym* syms = map + (code - first) * perCode;
        const KeySym plainSym = perCode > 0 ? syms[0] : NoSymbol;
        KeySym shiftedSym = perCode > 1 ? syms[1] : NoSymbol;
        // A letter listed once types its capital with Shift.
        if (shiftedSym == NoSymbol && plainSym != NoSymbol) {
            KeySym lower = NoSymbol, upper = NoSymbol;
            // A keysym without case comes back unchanged as its own upper form, so such a key gets
            // the same character with and without Shift.
            XConvertCase(plainSym, &lower, &upper);
            shiftedSym = upper;
        }
        // Keys that type only control codes or keypad digits are no character keys of the layout.
        if (virtualKeyOf(plainSym) && plainSym != XK_space) continue;
        // Space has virtual key 7 but is let through above, since it types a character.
        const int plain = characterOf(plainSym), shifted = characterOf(shiftedSym);
        if (plain < 0x20 && shifted < 0x20) continue;
        // A side that types nothing printable is stored as 0; keys with neither side printable
        // were skipped.
        layout->setKey(code, static_cast<std::uint8_t>(plain >= 0x20 ? plain : 0),
                       static_cast<std::uint8_t>(shifted >= 0x20 ? shifted : 0));
    }
    XFree(map);
    return layout;
}

}  // namespace TQ::X11
