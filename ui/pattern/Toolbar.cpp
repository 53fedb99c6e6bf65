/*
 * Lays out the strip of menus, buttons, row readout and meters above the pattern grid, draws the
 * parts a bit mask asks for and turns mouse presses into editor actions. setBounds places the
 * controls, and draw shows or hides them by its mask and refreshes their texts before painting.
 * onMouse offers a point to the meters, then the cell menu area, the controls and the channel
 * headers, and leaves the rest to the panel. The edit state, grid and engine come from the host,
 * which also carries out layout, theme and panel changes. Menus are filled or marked just before
 * they open, and their selection is read back right after.
 */
#include "ui/pattern/Toolbar.h"

#include "engine/core/Engine.h"
#include "engine/core/Global.h"
#include "engine/core/PlaybackSlot.h"
#include "engine/model/Module.h"
#include "engine/support/MessageSink.h"
#include "platform/Desktop.h"
#include "platform/Mutex.h"
#include "platform/ThemeColours.h"
#include "ui/pattern/EditInfo.h"
#include "ui/pattern/PatternUI.h"
#include "ui/pattern/Readouts.h"
#include "ui/visuals/help/HelpMenu.h"

#include <algorithm>
#include <cstdio>

namespace TQ {

namespace {

constexpr int kLeftButton = 1, kRightButton = 4, kShift = 8, kPress = 0x100;
constexpr int kStopCommand = 10;
constexpr RGBA kBlack = 0x000000FF;

// The File menu's colour: two fixed colours mixed half and half, the first one's alpha kept.
constexpr RGBA mixHalf(RGBA a, RGBA b) {
    // Each colour byte is averaged by itself, so no carry runs into its neighbour, and odd sums
    // round down. The two colours below give 0x7B95A8FF: for the top byte, (0x49 + 0xAD) / 2 =
    // 0x7B.
    RGBA out = a & 0xFF;
    for (int shift : {8, 16, 24}) out |= ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2) << shift;
    return out;
}
constexpr RGBA kFileColour = mixHalf(0x495865FF, 0xADD3EBFF);

// The codes used here lie above 127, so the result may be a negative char; what counts is that its
// byte stays the same.
char glyph(int code) { return static_cast<char>(code); }

FontInfo font(const char* face, int size, int style) {
    FontInfo f;
    // A face name too long for the field is cut and still terminated.
    std::snprintf(f.name, sizeof f.name, "%s", face);
    f.size = size;
    f.style = style;
    return f;
}

// A null editor gives a null frame, so the constructor can call this in its initialisers without a
// test of the owner.
VSTMainFrame* frameOf(DUVorudEditor* e) { return e ? e->mainFrame : nullptr; }

// All four edges count as inside, so two rectangles that share an edge both claim a point on it.
bool inside(const Rect& r, Point p) { return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom; }

}  // namespace

// Every control starts in a one-pixel box and gets its place from setBounds. The host must already
// be able to answer for its edit state and engine here, because the meters are handed both during
// construction; the other methods ask the host again each time.
PatternToolbar::PatternToolbar(DUVorudEditor* owner, ToolbarHost& host)
    : DUVorudUI(Rect{0, 0, 1, 1}, IBitmapPtr(), owner, kKind, nullptr),
      fileMenu(frameOf(owner), {0, 0, 1, 1}, "File", kFileColour, kFileColour, nullptr),
      instrumentMenu(frameOf(owner), {0, 0, 1, 1}, "Instrument", themeColours[17], themeColours[17], nullptr),
      octaveMenu(frameOf(owner), {0, 0, 1, 1}, "Octave", themeColours[17], themeColours[17], nullptr),
      helpMenu(frameOf(owner), {0, 0, 1, 1}, "Help", themeColours[17], themeColours[17], nullptr),
      playButton(glyph(188), themeColours[17], themeColours[17]),
      stopButton(glyph(185), themeColours[17], themeColours[17]),
      rowReadout({0, 0, 1, 1}, "Row: 000", themeColours[17], themeColours[17], nullptr),
      editModeButton(glyph(165), themeColours[7], themeColours[7]),
      layoutButton(glyph(170), themeColours[7], themeColours[7]),
      fullScreenButton(glyph(190), themeColours[17], themeColours[17]),
      channelsButton(glyph(179), themeColours[17], themeColours[17]),
      optionsButton(glyph(194), themeColours[17], themeColours[17]),
      meters(&host.toolbarEdit(), host.toolbarEngine()),
      host_(host) {
    // The meters are left out of the collection: draw and onMouse deal with them separately,
    // because their place and their share of the mouse depend on the mask.
    for (Control* c : std::initializer_list<Control*>{&fileMenu, &playButton, &stopButton, &editModeButton,
                                                      &layoutButton, &fullScreenButton, &helpMenu, &channelsButton,
                                                      &optionsButton, &rowReadout, &instrumentMenu, &octaveMenu})
        children.add(c);
    // The Help menu's entries from the help's table; the instrument menu is filled
    // each time it opens (the song's instruments change).
    prepareHelpMenu({}, false);
    // The entries run from 0 to 8, and pressChild takes the effective id of the chosen one as the
    // new octave.
    DUVorudDropList& octaves = octaveMenu.getDropList();
    for (int i = 0; i <= 8; ++i) {
        char number[12];
        std::snprintf(number, sizeof number, "%d", i);
        octaves.appendNode(number);
    }
    rowReadout.setFont(font("Arial", 0, 1));
}

PatternToolbar::~PatternToolbar() {
    // The children are members: the panel's collection only borrows them.
    Control::clearCapture(&meters);
    // A control that still held the mouse capture would leave a pointer to a destroyed member
    // behind, so each is released while it still exists. A new control has to join this list and
    // those in the constructor, setColour, showElements and pressChild.
    for (Control* c : std::initializer_list<Control*>{&fileMenu, &playButton, &stopButton, &editModeButton,
                                                      &layoutButton, &fullScreenButton, &helpMenu, &channelsButton,
                                                      &optionsButton, &rowReadout, &instrumentMenu, &octaveMenu})
        Control::clearCapture(c);
}

// ---- Layout and colour

bool PatternToolbar::setRect(const Rect& r) {
    // setBounds may change the rectangle it is given, so it works on a copy and the caller's stays
    // as it was.
    Rect given = r;
    return setBounds(given);
}

bool PatternToolbar::setBounds(Rect& r) {
    const Style* s = getStyle();
    const int U = s->unit, F = s->fontSize, B = s->border;
    const DUVorudEditInfo& edit = host_.toolbarEdit();
    const int R = edit.metrics.rowHeight, G = edit.metrics.margin;
    // A host toolbar frame of one pixel gets a row of text and its borders.
    if (r.height() <= 1) r.bottom = r.top + 2 * B + R;
    if (r.left == rect.left && r.top == rect.top && r.right == rect.right && r.bottom == rect.bottom) return false;
    // The children's places are relative to the toolbar, so a move without a change of size needs
    // only the new rectangle. As with an unchanged rectangle the answer is false; true means the
    // children were laid out anew.
    if (r.width() == rect.width() && r.height() == rect.height()) {
        rect = r;
        return false;
    }
    rect = r;
    invalidateCache();
    const int h = F + 6 * B;
    int x = 0;
    // Places controls from the left, each overlapping the one before by a border so that their
    // frames coincide. With a unit of 10 and a border of 2, the File menu takes 0 to 60, play 58
    // to 88 and stop 86 to 116.
    auto place = [&](Control& c, int width) {
        c.setRect({x, 0, x + width, h});
        x = x + width - B;
    };
    place(fileMenu, 6 * U);
    place(playButton, 3 * U);
    place(stopButton, 3 * U);
    place(rowReadout, 8 * U);
    place(instrumentMenu, 20 * U);
    place(octaveMenu, 8 * U);
    const int right = r.width();
    // The full-screen button is a square at the right edge, and the controls placed after it grow
    // leftwards from there.
    fullScreenButton.setRect({right - h, 0, right, h});
    int left = right - h;
    auto placeLeft = [&](Control& c, int width) {
        // The mirror image of place: each control reaches one border into its right neighbour. In
        // a width of 800 with h 24 the full-screen button starts at 776, and a Help menu 50 wide
        // takes 728 to 778.
        const int end = left + B;
        c.setRect({end - width, 0, end, h});
        left = end - width;
    };
    placeLeft(helpMenu, 5 * U);
    placeLeft(channelsButton, 3 * U);
    placeLeft(optionsButton, 3 * U);
    const int X0 = host_.toolbarGrid().gridInsets(0, false).x;
    // The two buttons divide the corner left of the grid and overlap by a border: an inset of 40
    // and a border of 2 give 0 to 22 and 20 to 42. Their top is one border above the bottom of the
    // upper row, so those frames coincide too.
    layoutButton.setRect({0, F + 5 * B, B + X0 / 2, F + 6 * B + 2 * G + R});
    editModeButton.setRect({X0 / 2, F + 5 * B, X0 + B, F + 6 * B + 2 * G + R});
    return true;
}

void PatternToolbar::setColour(RGBA c) {
    colour = c;
    fillColour = scaleColour(c, 0.43);
    for (Control* child : std::initializer_list<Control*>{&fileMenu, &playButton, &stopButton, &editModeButton,
                                                          &layoutButton, &fullScreenButton, &helpMenu, &channelsButton,
                                                          &optionsButton, &rowReadout, &instrumentMenu, &octaveMenu})
        child->setColour(c);
}

// ---- Elements, readouts and drawing

void PatternToolbar::showElements(int mask) {
    // The mask is kept because onMouse must know later whether the meters are shown; the other
    // elements carry that in their visible flag, which pressChild tests.
    mask_ = mask;
    const std::pair<Control*, int> bits[] = {{&fileMenu, kFile},
                                             {&playButton, kPlay},
                                             {&stopButton, kStop},
                                             {&rowReadout, kRow},
                                             {&instrumentMenu, kInstrument},
                                             {&octaveMenu, kOctave},
                                             {&optionsButton, kOptions},
                                             {&channelsButton, kChannelStrips},
                                             {&helpMenu, kHelp},
                                             {&fullScreenButton, kFullScreen},
                                             {&editModeButton, kEditMode},
                                             {&layoutButton, kLayout}};
    for (const auto& [c, bit] : bits) c->setVisible((mask & bit) != 0);
}

void PatternToolbar::updateReadouts() {
    Engine* playing = host_.toolbarEngine();
    int row = 0;
    if (playing && playing->slots()) row = (*playing->slots())[0].rowIndex;
    // Without an engine or slots the row stays 0, and a negative row index is shown as 0.
    rowReadout.setText(Readouts::rowText(std::max(0, row)).c_str());
    octaveMenu.setText(Readouts::octaveText(baseOctave()).c_str());
    Module* module = playing ? playing->module : nullptr;
    // Without a song the instrument menu keeps its last text and state.
    if (!module) return;
    // The cursor's track indexes the song's channels below, so it is held to 0 to 63.
    const int channel = std::clamp<int>(host_.toolbarEdit().cursor.track, 0, 63);
    const int fixed = module->channels[static_cast<std::size_t>(channel)].instrument;
    // A channel with an instrument of its own plays that one whatever is current.
    instrumentMenu.setEnabled(fixed == 0);
    instrumentMenu.setText(Readouts::instrumentText(*module, fixed != 0 ? fixed : currentInstrument()).c_str());
}

void PatternToolbar::draw(IDrawContext* ctx, int m) {
    // Visibility has to be set before the children are drawn further down, and it also decides
    // which of them take the mouse until the next draw.
    showElements(m);
    setDirty(false);
    DUVorudEditInfo& edit = host_.toolbarEdit();
    DUVorudPatternUI& grid = host_.toolbarGrid();
    Engine* playing = host_.toolbarEngine();
    // The width comes from the main window when there is one, so the background and meters can
    // span it; otherwise the toolbar's own rectangle serves.
    const Rect window = editor && editor->mainFrame && editor->mainFrame->getClientFrame()
                            ? editor->mainFrame->getClientFrame()->getWindowRect()
                            : rect;
    int W = window.width() > 0 ? window.width() : rect.width();
    // The concert view uses two thirds of the width: 1200 becomes 800.
    if (m == kConcert) W -= W / 3;
    const float shown = edit.interfaceVisibility.value();
    const Point origin = grid.gridInsets(0, false);
    const int G = edit.metrics.margin, R = edit.metrics.rowHeight;
    // Yb is where the button strip ends and the channel header begins, two margins and a row above
    // the grid. A grid top of 80, a margin of 3 and a row height of 14 put it at 60.
    const int X0 = origin.x, Y0 = origin.y, Yb = Y0 - 2 * G - R;
    const int mode = meters.transportMode();
    playButton.setValue(mode >= 4);
    // The numbers 1 and 8 are the panels that pressChild switches with these same two buttons.
    optionsButton.setValue(host_.panelShown(1));
    channelsButton.setValue(host_.panelShown(8));
    updateReadouts();
    // The grid can change its pattern between draws, so the meters are given the current one each
    // time.
    meters.pattern = grid.pattern;
    const bool concert = playing && playing->services() && playing->services()->concert;
    if (concert) {
        fullScreenButton.setFont(font("Arial", getStyle()->fontSize / 4, 1));
        fullScreenButton.setText("X");
    } else {
        const char one[2] = {glyph(editor && editor->isFullScreen() ? 190 : 189), 0};
        fullScreenButton.setText(one);
    }
    static constexpr int kModeGlyphs[3] = {165, 175, 155};
    // Modes above 2 use the last glyph, which keeps the index inside the table.
    const char editGlyph[2] = {glyph(kModeGlyphs[std::min<int>(edit.volumeColumnMode, 2)]), 0};
    editModeButton.setText(editGlyph);
    const char layoutGlyph[2] = {glyph(edit.horizontal == 1 ? 168 : 170), 0};
    layoutButton.setText(layoutGlyph);
    // When exactly these two elements are asked for, only the children are drawn and the
    // background stays untouched.
    if (m == (kFullScreen | kHelp)) {
        children.drawAll(ctx);
        return;
    }
    // While the interface is only partly visible the background is filled even when the mask does
    // not ask for it. This has to come before the children and meters, which are painted over it.
    if ((m & kBackground) || shown < 1.0f) {
        ctx->setFillColour(edit.horizontal == 1 ? kBlack : themeColours[9]);
        ctx->fillRect({0, 0, W, Yb});
        // The corner beside the channel header is filled only along with the buttons that sit in
        // it.
        if (m & (kEditMode | kLayout)) ctx->fillRect({0, Yb, X0 + G, edit.horizontal == 1 ? Y0 + G : Y0});
    }
    const Rect octave = octaveMenu.getRect();
    if (m == kConcert) {
        // In the concert view the meters take the whole width and replace the controls for
        // transport modes above 1. In the other modes they fit between the stop button and the
        // Help menu, and the controls are drawn as well.
        if (mode > 1) {
            meters.drawIn(ctx, {X0 + G, octave.top, W, octave.bottom});
            return;
        }
        meters.drawIn(ctx, {stopButton.getRect().right, octave.top, helpMenu.getRect().left, octave.bottom});
        children.drawAll(ctx);
        return;
    }
    if (m & 0x3BFF) children.drawAll(ctx);
    if (m & kMeters) {
        // Without the octave menu the meters start right after the row readout and use the room of
        // the instrument and octave menus.
        const int left = (m & kOctave) ? octave.right : rowReadout.getRect().right;
        meters.drawIn(ctx, {left, octave.top, optionsButton.getRect().left, octave.bottom});
    }
}

// ---- Mouse

Control::Value PatternToolbar::onMouse(Point p, int flags) {
    trackMouse(p, flags);
    DUVorudEditInfo& edit = host_.toolbarEdit();
    DUVorudPatternUI& grid = host_.toolbarGrid();
    // Active meters get every event, even outside their rectangle, so a drag that leaves them goes
    // on. Otherwise they need the left button pressed inside them, and they must be part of the
    // last mask.
    if ((mask_ & kMeters) && (meters.isActive() || (inside(meters.getRect(), p) && (flags & kLeftButton)))) {
        const Value v = meters.onMouse(p, flags);
        // An answer that is not an integer is treated like -1: no channel was picked and the grid
        // stays where it is.
        const int c = v.isInteger() ? v.asInt() : -1;
        if (c != -1) {
            // Channels run downwards in the horizontal layout and across in the other, so the
            // reference selects which coordinate of the grid's origin is moved.
            int& first = edit.horizontal == 1 ? edit.origin.firstY : edit.origin.firstX;
            const int shownCount = edit.horizontal == 1 ? edit.visibleY : edit.visibleX;
            first = MeterMaths::centredFirst(c, shownCount, meters.columnCount());
            host_.relayoutGrid();
            setDirty(true);
        }
        // The event is used up even when no channel was picked, so the controls and the grid do
        // not react to it as well.
        return Value::integer(1);
    }
    const Point origin = grid.gridInsets(3, false);
    const int H = 3 * edit.metrics.margin + edit.metrics.rowHeight;
    // The cell menu opens above the channel header and in the corner left of it. With the grid at
    // (40, 80), a margin of 3 and a row height of 14, H is 23: that is y below 57, or x below 40
    // with y below 80.
    if ((flags & kRightButton) && (p.y < origin.y - H || (p.x < origin.x && p.y < origin.y))) {
        host_.openCellMenu(p);
        return Value::integer(0);
    }
    // What the toolbar leaves goes on to the panel's other children and the grid.
    if (flags == 0) return Value::notHandled();
    // The controls come before the header, so a button that reaches into the header band gets its
    // press first.
    if (pressChild(p, flags)) return Value::integer(1);
    // Only a new press counts, so holding or dragging across the header does not toggle channel
    // after channel.
    if ((flags & kPress) && edit.horizontal != 1 && p.x > origin.x && p.y > origin.y - H && p.y < origin.y) {
        headerPress(p, flags);
        return Value::integer(1);
    }
    return Value::notHandled();
}

bool PatternToolbar::pressChild(Point p, int flags) {
    // The first visible control that contains the point wins. Neighbours overlap by a border, so
    // the order of the list decides there: between the File menu and play, File takes it.
    Control* hit = nullptr;
    for (Control* c : std::initializer_list<Control*>{&fileMenu, &playButton, &stopButton, &rowReadout, &instrumentMenu,
                                                      &octaveMenu, &optionsButton, &channelsButton, &helpMenu,
                                                      &fullScreenButton, &editModeButton, &layoutButton}) {
        if (c->isVisible() && c->hitTest(p, 0)) {
            hit = c;
            break;
        }
    }
    if (!hit) return false;
    // A button that is merely held over a control is used up without an action, which keeps the
    // drag from reaching the grid below.
    if (!(flags & kPress)) return true;
    // Menu buttons open their menus here rather than through their own mouse handling.
    if (hit != &fileMenu && hit != &instrumentMenu && hit != &octaveMenu && hit != &helpMenu) hit->onMouse(p, flags);
    // The control may have taken the capture in its own mouse handling. The action runs right here
    // on the press, so the capture is given up before a menu opens.
    Control::clearCapture(hit);
    VSTMainFrame* frame = frameOf(editor);
    if (hit == &fileMenu) {
        if (editor) editor->fillFileMenu(fileMenu.getDropList());
        fileMenu.popup(frame, 0);
        // No selection, or the root itself, means that no entry was chosen.
        if (TreeNodeT* chosen = fileMenu.getDropList().getSelected();
            chosen && chosen != fileMenu.getDropList().getRoot() && editor)
            editor->runFileMenu(chosen->effectiveId());
    } else if (hit == &playButton) {
        // Pattern playback from the focused view's cursor: the editor finds both.
        if (editor && editor->focusedView) editor->playFrom(-1, -1);
    } else if (hit == &stopButton) {
        if (editor) editor->doCommand(kStopCommand);
    } else if (hit == &helpMenu) {
        // The menu is prepared again before each opening so that the mark sits on the tutorial
        // loaded now.
        prepareHelpMenu(editor ? editor->currentTutorial() : std::string(), false);
        helpMenu.popup(frame, 0);
        TreeNodeT* chosen = helpMenu.getDropList().getSelected();
        if (chosen && chosen != helpMenu.getDropList().getRoot()) runHelp(chosen->effectiveId());
    } else if (hit == &optionsButton) {
        // Pressing the button of a panel that is already shown switches to panel 0 instead.
        host_.switchPanel(host_.panelShown(1) ? 0 : 1);
    } else if (hit == &channelsButton) {
        host_.switchPanel(host_.panelShown(8) ? 0 : 8);
    } else if (hit == &fullScreenButton) {
        if (editor) editor->toggleFullScreen();
    } else if (hit == &instrumentMenu) {
        pickInstrument();
    } else if (hit == &octaveMenu) {
        // The current octave is selected first so that the menu opens on it. That leaves a
        // selection even when the menu is dismissed, hence the extra test of the value below.
        octaveMenu.setValue(baseOctave());
        octaveMenu.getDropList().selectId(baseOctave());
        octaveMenu.popup(frame, 0);
        TreeNodeT* chosen = octaveMenu.getDropList().getSelected();
        // Dismissing the menu leaves the octave as it was.
        if (chosen && chosen != octaveMenu.getDropList().getRoot() && octaveMenu.getValue() != -1)
            setBaseOctave(chosen->effectiveId());
    } else if (hit == &layoutButton) {
        if (flags & kShift) host_.switchTheme();
        else host_.switchLayout();
    } else if (hit == &editModeButton) {
        DUVorudEditInfo& edit = host_.toolbarEdit();
        // The button switches between 0 and 1 only; from any other mode it goes to 0.
        edit.volumeColumnMode = edit.volumeColumnMode == 0 ? 1 : 0;
        postMessage(edit.volumeColumnMode == 0 ? "Volume editing mode." : "Panning editing mode.", 0, 0.0f);
        host_.toolbarGrid().invalidate(-1, -1, Dirty::kRow);
        host_.relayoutGrid();
    }
    // Any of the actions above can change a caption or a button's state, so the strip is redrawn
    // after each.
    setDirty(true);
    return true;
}

bool PatternToolbar::pickInstrument() {
    DUVorudDropList& list = instrumentMenu.getDropList();
    if (editor) editor->fillInstrumentTree(list);
    // The old value is cleared before the menu opens, and an answer of -1 from popup ends the pick
    // with the instrument unchanged.
    instrumentMenu.setValue(-1);
    if (instrumentMenu.popup(frameOf(editor), 0) == -1) return false;
    TreeNodeT* chosen = list.getSelected();
    if (!chosen || chosen == list.getRoot()) return false;
    const std::string& label = chosen->label;
    // This text has to match the one Readouts::instrumentText gives for number 0. It is caught
    // before the lookup, which would otherwise search the banks for the label "00".
    if (label == "00: (no instrument)") {
        selectInstrument(0);
        return true;
    }
    Engine* playing = host_.toolbarEngine();
    Module* module = playing ? playing->module : nullptr;
    if (!module || label.size() < 2) return false;
    // The first two characters of the entry are the instrument's label: "07: Bass" is looked up as
    // "07".
    const char code[3] = {label[0], label[1], 0};
    int found = -1;
    {
        // The library's worker fills records of the chain under the song's lock.
        MutexLock lock(*module, 1000);
        // If the song stays busy for the whole wait, found keeps its -1 and the current instrument
        // is left alone.
        if (lock.taken()) found = module->instruments.findByLabel(code);
    }
    if (found < 0) return false;
    // Bank positions count from 0 and instrument numbers from 1, with 0 for none: position 6
    // selects instrument 7.
    selectInstrument(found + 1);
    return true;
}

void PatternToolbar::headerPress(Point p, int flags) {
    DUVorudEditInfo& edit = host_.toolbarEdit();
    DUVorudPatternUI& grid = host_.toolbarGrid();
    const Point origin = grid.gridInsets(3, false);
    std::int16_t track = -1;
    // The x coordinate is passed relative to the grid's left edge. The track starts at -1, so a
    // point over no channel ends the press below.
    edit.trackAtX(track, {p.x - origin.x, p.y}, {-1, -1});
    if (track < 0) return;
    Engine* playing = host_.toolbarEngine();
    Module* module = playing ? playing->module : nullptr;
    if (flags & kLeftButton) {
        if (track > 63 || !module) return;
        // A grouped channel is toggled through its leader. A leader outside 0 to 63 means that the
        // channel stands for itself.
        int leader = module->channels[static_cast<std::size_t>(track)].groupLeader;
        if (leader < 0 || leader >= 64) leader = track;
        // The engine's one toggle reads the mixer's flag and writes the song's and the mixer's.
        playing->toggleChannel(leader);
        host_.markChannelDirty(-1);
        return;
    }
    if (!(flags & kRightButton)) return;
    Selection& sel = edit.selection;
    // Compares two pairs, the first number before the second, with equality allowed: (3, 2) comes
    // before (4, 0), while (4, 1) does not.
    auto before = [](int a1, int a2, int b1, int b2) { return a1 < b1 || (a1 == b1 && a2 <= b2); };
    // The test looks at the channel's first cell: row 0, column 0, sub-row 0. A selection of
    // channels 2 to 5 from row 0 therefore survives a press on channel 4, while one that starts at
    // row 8 is replaced.
    const bool covers = sel.active() && before(sel.firstTrack, sel.firstColumn, track, 0) &&
                        before(track, 0, sel.lastTrack, sel.lastColumn) &&
                        before(sel.firstRow, sel.firstSubRow, 0, 0) && before(0, 0, sel.lastRow, sel.lastSubRow);
    if (!covers) {
        const int rows = grid.pattern ? grid.pattern->rowCount() : 1;
        sel.firstTrack = sel.lastTrack = track;
        sel.firstColumn = sel.lastColumn = 0;
        sel.firstRow = 0;
        // A pattern of 64 rows gives 0 to 63; the lower limit keeps the range valid for a row
        // count of 0.
        sel.lastRow = std::max(0, rows - 1);
        sel.firstSubRow = sel.lastSubRow = 0;
        sel.gesture = Selection::kNoGesture;
        sel.flag = Selection::kSet;
        sel.normalise();
    }
    // The selection is settled before the channel menu opens, so the menu finds the pressed
    // channel already covered by it.
    host_.markChannelDirty(track);
    host_.channelMenu(p);
}

// ---- Help menu

void PatternToolbar::prepareHelpMenu(const std::string& currentTutorial, bool helpShown) {
    DUVorudDropList& list = helpMenu.getDropList();
    // The entries are built once and kept, so later calls only change captions. The first entry
    // must be the one that shows or hides the help, since the next step renames it by position.
    if (list.getRoot()->children.empty()) list.addNodes(Help::HelpMenu::buildItems());
    list.getRoot()->children.front()->label = helpShown ? "Hide Help" : "Show Help";
    // The marker of the current tutorial is put anew each time: the old one goes first. Only
    // "-X" goes: title lines ("-T") keep theirs. An entry is the tutorial when its data (the
    // archive, its node's name) is the one shown; an entry without data by its caption.
    const auto mark = [&](auto& self, TreeNodeT* node) -> void {
        for (TreeNodeT* child : node->children) {
            // The old mark must go before the comparison, or a marked caption such as "-XChords"
            // would not match the tutorial "Chords".
            if (child->label.rfind("-X", 0) == 0) child->label.erase(0, 2);
            const bool shown = child->name[0] ? currentTutorial == child->name : currentTutorial == child->label;
            // An empty tutorial name marks nothing, so that call just removes the old mark.
            if (!currentTutorial.empty() && child->id == kTutorial && shown) child->label = "-X" + child->label;
            // A lambda cannot call itself by name, so it is passed to itself to reach the entries
            // of submenus.
            self(self, child);
        }
    };
    mark(mark, list.getRoot());
}

void PatternToolbar::runHelp(int id) {
    switch (id) {
        case kShowHelp:
            showHelp("res://Welcome.htm", 6);
            break;
        case kGettingStarted:
            showHelp("res://Welcome.htm", 6);
            break;
        case kContextHelp:
        case kShortcuts:
            // The root commands "HelpContext" and "HelpKeyboard".
            if (editor) editor->doCommand(id == kContextHelp ? 16 : 17);
            break;
        case kCodeReference:
            showHelp("CodeReference.htm", 12);
            break;
        case kLiveControl:
            // The detections are loaded before the page about controllers is shown; without an
            // editor the page opens alone.
            if (editor) editor->loadDetections(nullptr);
            showHelp("res://Controller.htm", 7);
            break;
        case kEtudes:
            showHelp("res://Etudes.htm", 6);
            break;
        case Help::HelpMenu::kVideoTutorials:
            shellOpen(Help::HelpMenu::kVideoTutorialsAddress);
            break;
        default:
            // Tutorials, exercises, examples and etudes load the archive their data names.
            if (TreeNodeT* chosen = helpMenu.getDropList().getSelected(); chosen && editor && id >= 9 && id <= 12) {
                // The id only tells the group, so the entry itself is read from the menu's
                // selection, which must still be the one just chosen. Its data comes first;
                // otherwise the caption serves with its mark cut off, so "-XChords" loads
                // "Chords".
                if (chosen->name[0]) editor->loadTutorial(chosen->name);
                else editor->loadTutorial(chosen->label.rfind("-X", 0) == 0 ? chosen->label.substr(2) : chosen->label);
            }
            break;
    }
}

}  // namespace TQ
