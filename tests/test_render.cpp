// Renderer output as bytes: only the sequences we mean to send, only the cells that changed,
// the cursor left where the frame wants it, and the byte budgets of the menu screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "cp437.h"
#include "frames.h"
#include "output.h"
#include "render.h"
#include "window.h"

using con::Cell;
using con::cols;
using con::Frame;
using con::rows;

namespace {

using namespace frames;

bool same_look(Cell a, Cell b) {
    if (blank(a) || blank(b)) return blank(a) && blank(b) && ((a.attr ^ b.attr) & 0x70) == 0;
    return a == b;
}

// The CGA colour of an ANSI SGR colour number (30-37, 90-97, 40-47) or of a 24-bit colour.
int cga_of_sgr(int ansi, bool bright) {
    static constexpr int cga_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return cga_of_ansi[ansi] | (bright ? 8 : 0);
}
int cga_of_rgb(int r, int g, int b) {
    static constexpr unsigned rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                         0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                         0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    unsigned v = static_cast<unsigned>(r << 16 | g << 8 | b);
    for (int i = 0; i < 16; ++i)
        if (rgb[i] == v) return i;
    return -3;  // not a CGA colour
}

constexpr int default_colour = -1;  // the terminal's own default colour
constexpr int unset_colour = -2;    // not known (the replay did not see it drawn)

// Reads renderer output the way a terminal with autowrap off would, accepting only what we
// mean to send: CSI with numeric parameters and final H C D A B m J K, CSI ?25l / ?25h, CR,
// LF, BEL, ESC ( 0 and ESC ( B, and text (UTF-8 of printable characters, or with an 8-bit
// set its bytes). It tracks the glyphs, the cursor and the background and blink of every
// cell of the window (the model stands in it as area says), and fails on anything else, on
// a relative move while the cursor position is unknown (after the window's last column) and
// on a LF from the bottom of the scrolling region unless scrolling is allowed. Erasing and
// scrolling fill with the current background where the terminal has background colour
// erase (bce), else with its default colour.
struct Replay {
    con::Area area;
    int W, H;
    std::vector<char32_t> glyph;     // what each window cell shows
    std::vector<int> written;        // times each cell was written
    std::vector<bool> erased;        // cells cleared by J or K
    std::vector<int> bg;             // background of each cell: CGA colour or the above
    std::vector<bool> blinking;
    int x = -1, y = -1;              // -1: unknown
    int bells = 0;
    int scrolls = 0;
    bool allow_scroll = false;
    bool bce = true;
    bool eight_bit = false;          // text bytes are glyphs of their own (ISO 8859-1 here)
    bool lines = false;              // G0 is the line-drawing set
    int cur_fg = default_colour, cur_bg = default_colour;
    bool cur_blink = false, cur_bold = false;
    std::optional<bool> cursor_shown;
    std::vector<std::vector<int>> sgrs; // parameters of every SGR
    std::string error;

    Replay(const Frame& shown, bool known_cursor, con::Area a = {})
        : area(a), W(a.width), H(a.height), glyph(W * H, U' '), written(W * H), erased(W * H),
          bg(W * H, unset_colour), blinking(W * H) {
        // What a valid view stands for: the shown frame, on a black window.
        if (known_cursor) std::fill(bg.begin(), bg.end(), 0);
        for (int i = 0; i < cols * rows; ++i) {
            if (!visible(i)) continue;
            glyph[w(i)] = glyph_code(shown.cells[i].ch);
            bg[w(i)] = (shown.cells[i].attr >> 4) & 7;
        }
        if (known_cursor) {
            x = shown.cx + area.left;
            y = shown.cy - area.first + area.top;
        }
    }

    bool visible(int i) const { return i / cols >= area.first && i / cols < area.first + area.count; }
    // The window cell of model cell i.
    int w(int i) const { return (i / cols - area.first + area.top) * W + i % cols + area.left; }

    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    bool known() { return x >= 0 && y >= 0 ? true : fail("relative move from an unknown position"); }

    void blank_cell(int i) {
        glyph[i] = U' ';
        erased[i] = true;
        bg[i] = bce ? cur_bg : default_colour;
        blinking[i] = bce && cur_blink;
    }

    bool sgr(const std::vector<int>& p) {
        sgrs.push_back(p);
        for (std::size_t i = 0; i < p.size(); ++i) {
            int v = p[i];
            if (v == -1 || v == 0) {
                cur_fg = cur_bg = default_colour;
                cur_blink = cur_bold = false;
            } else if (v == 1 || v == 22) {
                cur_bold = v == 1;
            } else if (v == 5 || v == 25) {
                cur_blink = v == 5;
            } else if (v >= 30 && v <= 37) {
                cur_fg = cga_of_sgr(v - 30, false);
            } else if (v >= 90 && v <= 97) {
                cur_fg = cga_of_sgr(v - 90, true);
            } else if (v >= 40 && v <= 47) {
                cur_bg = cga_of_sgr(v - 40, false);
            } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
                int c = cga_of_rgb(p[i + 2], p[i + 3], p[i + 4]);
                if (c < 0) return fail("24-bit colour outside the CGA palette");
                if (c > 7 && v == 48) return fail("bright background");
                (v == 38 ? cur_fg : cur_bg) = c;
                i += 4;
            } else {
                return fail("unexpected SGR parameter " + std::to_string(v));
            }
        }
        return true;
    }

    bool csi(const oracle::Piece& seq) {
        if (seq.priv) {
            if (seq.params.size() != 1 || seq.params[0] != 25) return fail("private mode other than ?25");
            if (seq.final != 'l' && seq.final != 'h') return fail("private sequence other than h/l");
            cursor_shown = seq.final == 'h';
            return true;
        }
        const std::vector<int> p(seq.params.begin(), seq.params.end());
        auto arg = [&](std::size_t i) { return i < p.size() && p[i] > 0 ? p[i] : 1; };
        switch (seq.final) {
        case 'H':
            if (p.size() > 2) return fail("CUP with more than two parameters");
            y = arg(0) - 1;
            x = arg(1) - 1;
            if (x >= W || y >= H) return fail("CUP off the window");
            return true;
        case 'C':
            if (!known()) return false;
            x += arg(0);
            return x < W ? true : fail("CUF past the last column");
        case 'D':
            if (!known()) return false;
            x -= arg(0);
            return x >= 0 ? true : fail("CUB past column 1");
        case 'A':
            if (!known()) return false;
            y -= arg(0);
            return y >= 0 ? true : fail("CUU past row 1");
        case 'B':
            if (!known()) return false;
            y += arg(0);
            return y < H ? true : fail("CUD past the last row");
        case 'm':
            return sgr(p);
        case 'J':
            if (p.size() != 1 || p[0] != 2) return fail("ED other than 2J");
            for (int i = 0; i < W * H; ++i) blank_cell(i);
            return true;
        case 'K':
            if (p.size() != 1 || p[0] > 0) return fail("EL other than to the end of the line");
            if (!known()) return false;
            for (int i = x; i < W; ++i) blank_cell(y * W + i);
            return true;
        }
        return fail(std::string("CSI final ") + seq.final);
    }

    void text(char32_t c) {
        if (!known()) return;
        int i = y * W + x;
        glyph[i] = c;
        ++written[i];
        bg[i] = cur_bg;
        blinking[i] = cur_blink;
        if (++x == W) x = y = -1; // after the last column the cursor is not to be trusted
    }

    // The code point a text byte of the 8-bit set stands for, ISO 8859-1 with line drawing.
    char32_t eight_bit_glyph(unsigned char b) const {
        if (lines) {
            switch (b) {
            case 'j': return U'\u2518'; case 'k': return U'\u2510'; case 'l': return U'\u250C';
            case 'm': return U'\u2514'; case 'n': return U'\u253C'; case 'q': return U'\u2500';
            case 't': return U'\u251C'; case 'u': return U'\u2524'; case 'v': return U'\u2534';
            case 'w': return U'\u252C'; case 'x': return U'\u2502'; case 'a': return U'\u2592';
            case 'f': return U'\u00B0'; case 'g': return U'\u00B1'; case 'y': return U'\u2264';
            case 'z': return U'\u2265'; case '{': return U'\u03C0'; case '}': return U'\u00A3';
            case '~': return U'\u00B7';
            }
        }
        return b;
    }

    bool feed(std::string_view s) {
        // On a plain 80x25 UTF-8 screen what a frame may hold is the output oracle's to say.
        if (!eight_bit && area == con::Area{})
            if (std::string why = oracle::stray_output(s, oracle::Scope::frame); !why.empty()) return fail(why);
        std::string split = oracle::split_output(s, [&](const oracle::Piece& p) { return piece(p); }, eight_bit);
        if (!split.empty()) return fail(split);
        return error.empty();
    }

    bool piece(const oracle::Piece& p) {
        switch (p.kind) {
        case oracle::Piece::designate:
            if (!eight_bit) return fail("character set switch in UTF-8");
            if (p.final != '0' && p.final != 'B') return fail("character set other than DEC line drawing or ASCII");
            lines = p.final == '0';
            return true;
        case oracle::Piece::sequence:
            return csi(p);
        case oracle::Piece::keypad:
        case oracle::Piece::osc:
            return fail("a mode of the terminal set within a frame");
        case oracle::Piece::control:
            return control(p.cp);
        case oracle::Piece::text:
            if (p.cp >= 0x80 && p.cp < 0xa0) return fail("C1 control as text");
            if (eight_bit && p.cp >= 0x80 && lines) return fail("8-bit byte in the line-drawing set");
            text(eight_bit && p.cp < 0x80 ? eight_bit_glyph(static_cast<unsigned char>(p.cp)) : p.cp);
            return error.empty();
        }
        return false;
    }

    bool control(char32_t b) {
        if (b == '\r') {
            if (y < 0) return fail("CR from an unknown position");
            x = 0;
        } else if (b == '\n') {
            if (!known()) return false;
            if (y == area.top + area.count - 1) {
                if (!allow_scroll) return fail("LF from the bottom row");
                ++scrolls;
                int top = area.top * W, end = (area.top + area.count) * W;
                glyph.erase(glyph.begin() + top, glyph.begin() + top + W);
                glyph.insert(glyph.begin() + end - W, W, U' ');
                bg.erase(bg.begin() + top, bg.begin() + top + W);
                bg.insert(bg.begin() + end - W, W, bce ? cur_bg : default_colour);
                blinking.erase(blinking.begin() + top, blinking.begin() + top + W);
                blinking.insert(blinking.begin() + end - W, W, false);
            } else {
                ++y;
            }
        } else if (b == 7) {
            ++bells;
        } else {
            return fail(b >= 0x80 ? "C1 control as text" : "control byte " + std::to_string(b));
        }
        return true;
    }

    // Empty when every cell of the window shows its own background (the model's cells their
    // frame's, every other cell black, none the terminal's default) and no blank blinks.
    std::string colour_mismatch(const Frame& f) const {
        std::vector<bool> model(W * H);
        for (int i = 0; i < cols * rows; ++i) {
            if (!visible(i)) continue;
            model[w(i)] = true;
            int want = (f.cells[i].attr >> 4) & 7;
            if (bg[w(i)] != want)
                return "cell col " + std::to_string(i % cols + 1) + " row " + std::to_string(i / cols + 1) +
                       ": background " + std::to_string(bg[w(i)]) + ", not " + std::to_string(want);
            if (blank(f.cells[i]) && blinking[w(i)])
                return "blank cell col " + std::to_string(i % cols + 1) + " row " + std::to_string(i / cols + 1) +
                       " blinks";
        }
        for (int i = 0; i < W * H; ++i)
            if (!model[i] && (bg[i] != 0 || glyph[i] != U' '))
                return "window cell " + std::to_string(i % W + 1) + "," + std::to_string(i / W + 1) +
                       " outside the screen: background " + std::to_string(bg[i]);
        return {};
    }
};

struct Drawn {
    std::string bytes;
    Replay replay;
};

// Renders next over view and replays the bytes, checking what every frame's output must do.
Drawn draw(con::TermView& view, const Frame& next, int scrolled = 0, int bells = 0,
           con::RenderOptions opt = {}) {
    Frame before = view.shown;
    bool valid = view.valid;
    int sgr_before = view.sgr;
    std::string out;
    con::render(view, next, scrolled, bells, opt, out);
    Replay r(before, valid, view.area);
    if (valid && sgr_before >= 0) {
        r.cur_fg = sgr_before & 0x0F;
        r.cur_bg = (sgr_before >> 4) & 7;
        r.cur_blink = (sgr_before & 0x80) != 0;
    }
    r.allow_scroll = scrolled > 0;
    r.bce = opt.bce;
    r.eight_bit = opt.charset != nullptr;
    EXPECT_TRUE(r.feed(out)) << r.error;
    EXPECT_FALSE(r.lines) << "the frame ends with G0 on ASCII";
    EXPECT_TRUE(view.valid);
    EXPECT_EQ(view.shown, next);
    EXPECT_EQ(r.bells, bells > 0 ? 1 : 0);
    bool drew = false;
    for (int i = 0; i < r.W * r.H; ++i) drew = drew || r.written[i] > 0 || r.erased[i];
    if (drew) {
        EXPECT_EQ(out.rfind("\x1b[?25l", 0), 0u) << "drawing starts by hiding the cursor";
    }
    if (!out.empty() && out != "\a") {
        std::string_view tail = out;
        if (tail.back() == '\a') tail.remove_suffix(1);
        EXPECT_TRUE(tail.ends_with("\x1b[?25h"));
        EXPECT_EQ(r.x, next.cx + view.area.left);
        EXPECT_EQ(r.y, next.cy - view.area.first + view.area.top);
    } else {
        EXPECT_TRUE(valid && before.cx == next.cx && before.cy == next.cy) << "cursor left in place";
    }
    return {out, r};
}

// Every cell shows next's glyph; a cell whose look did not change was, if written at all,
// written with the glyph it already showed; a changed cell was written or erased.
void expect_only_changes(const Frame& before, bool valid, const Frame& next, const Replay& r) {
    for (int i = 0; i < cols * rows; ++i) {
        if (!r.visible(i)) continue;
        Cell n = next.cells[i];
        int j = r.w(i);
        ASSERT_EQ(r.glyph[j], glyph_code(n.ch)) << "cell " << i % cols << "," << i / cols;
        bool changed = !valid || !same_look(before.cells[i], n);
        if (changed) {
            EXPECT_TRUE(r.written[j] > 0 || (r.erased[j] && blank(n))) << "cell " << i;
        } else {
            EXPECT_LE(r.written[j], 1) << "cell " << i;
        }
    }
}

TEST(RenderBytes, UnchangedFrameWithCursorInPlaceSendsNothing) {
    con::TermView view;
    Frame f = menu_screen(0);
    draw(view, f);
    EXPECT_EQ(draw(view, f).bytes, "");
    EXPECT_EQ(draw(view, f, 0, 3).bytes, "\a");
}

TEST(RenderBytes, BlankCellsDifferingOnlyInForegroundOrBlinkAreNotRedrawn) {
    con::TermView view;
    Frame f = blank_frame(0x17);
    draw(view, f);
    Frame g = f;
    for (Cell& c : g.cells) c.attr = 0x9C; // same blue background, other fg, blinking
    g.at(3, 4).ch = 0;
    EXPECT_EQ(draw(view, g).bytes, "");
}

TEST(RenderBytes, CursorOnlyMoveWritesNoCells) {
    con::TermView view;
    Frame f = menu_screen(0);
    draw(view, f);
    f.cx = 10;
    f.cy = 20;
    Drawn d = draw(view, f);
    EXPECT_FALSE(d.bytes.empty());
    EXPECT_LE(d.bytes.size(), 16u);
    for (int w : d.replay.written) EXPECT_EQ(w, 0);
}

TEST(RenderBytes, MenuFirstFrameAndHighlightMoveStayWithinBudget) {
    con::TermView view;
    Frame first = menu_screen(0);
    Drawn full = draw(view, first);
    expect_only_changes(Frame{}, false, first, full.replay);
    EXPECT_LT(full.bytes.size(), 2000u);

    Frame down = menu_screen(1);
    Drawn move = draw(view, down);
    expect_only_changes(first, true, down, move.replay);
    EXPECT_LE(move.bytes.size(), 80u);

    Drawn back = draw(view, first);
    EXPECT_LE(back.bytes.size(), 80u);
}

TEST(RenderBytes, FirstFrameClearsOnBlackAndSetsEveryColour) {
    con::TermView view;
    Drawn d = draw(view, menu_screen(0));
    std::size_t clear = d.bytes.find("\x1b[2J");
    ASSERT_NE(clear, std::string::npos);
    ASSERT_FALSE(d.replay.sgrs.empty());
    const std::vector<int>& first = d.replay.sgrs.front();
    EXPECT_EQ(first.front(), 0) << "unknown SGR state is reset first";
    EXPECT_TRUE(std::count(first.begin(), first.end(), 40)) << "clear colour is black";
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](int v) { return (v >= 30 && v <= 37) || (v >= 90 && v <= 97); }));
}

// A cell byte that is a control byte, or the start of an escape, shows its glyph: the
// replay fails on a raw control byte, and the glyph check catches text taken as a sequence.
TEST(RenderBytes, ControlByteCellsGoOutAsGlyphs) {
    std::vector<std::uint8_t> nasty = {127, 0x9B, 0x9D, 0x8D, 0xFF};
    for (int b = 0; b < 32; ++b) nasty.push_back(static_cast<std::uint8_t>(b));
    con::TermView view;
    draw(view, blank_frame());
    Frame f = blank_frame();
    int x = 0;
    for (std::uint8_t b : nasty) f.at(x++, 5) = Cell{b, 0x07};
    put_text(f, 0, 6, "\x1b[31m\x1b[2J", 0x0A);
    f.at(10, 6) = Cell{0x9B, 0x0A};
    put_text(f, 11, 6, "1;1H", 0x0A);
    Frame before = view.shown;
    Drawn d = draw(view, f);
    expect_only_changes(before, true, f, d.replay);
}

TEST(RenderBytes, RandomFramesDrawOnlyWhatChanged) {
    std::mt19937 rng(1234);
    for (bool bright : {true, false}) {
        con::RenderOptions opt{bright};
        con::TermView view;
        for (int round = 0; round < 20; ++round) {
            Frame a = random_frame(rng);
            Frame before = view.shown;
            bool valid = view.valid;
            Drawn d = draw(view, a, 0, 0, opt);
            expect_only_changes(before, valid, a, d.replay);
            for (int step = 0; step < 20; ++step) {
                Frame b = small_change(a, rng);
                Drawn e = draw(view, b, 0, 0, opt);
                expect_only_changes(a, true, b, e.replay);
                a = b;
            }
            if (round % 5 == 4) view.valid = false; // as after a resize
        }
    }
}

TEST(RenderBytes, EightColourModeUsesBoldForBrightForegrounds) {
    struct Case {
        bool bright_sgr;
        bool wants_bold;
        bool wants_90s;
    } cases[] = {{true, false, true}, {false, true, false}};
    for (const Case& c : cases) {
        con::TermView view;
        Frame f = blank_frame();
        for (int fg = 0; fg < 16; ++fg) {
            put_text(f, fg * 4, 0, "ab", static_cast<std::uint8_t>(fg));
            put_text(f, fg * 4, 1, "cd", static_cast<std::uint8_t>(15 - fg));
        }
        Drawn d = draw(view, f, 0, 0, {c.bright_sgr});
        bool bold = false, off = false, nineties = false;
        for (const auto& p : d.replay.sgrs)
            for (int v : p) {
                bold = bold || v == 1;
                off = off || v == 22;
                nineties = nineties || (v >= 90 && v <= 97);
            }
        EXPECT_EQ(bold, c.wants_bold);
        EXPECT_EQ(off, c.wants_bold) << "bold is turned off with 22";
        EXPECT_EQ(nineties, c.wants_90s);
    }
}

// A listing running on at the bottom: the terminal scrolls instead of redrawing every row.
TEST(RenderBytes, ScrolledScreenScrollsTheTerminal) {
    con::TermView view;
    Frame f = blank_frame();
    for (int y = 0; y < rows; ++y) put_text(f, 0, y, "Entry number " + std::to_string(y) + " with a phone 555-0100", 0x07);
    draw(view, f);
    for (int k : {1, 3, 12, 13}) {
        Frame g = f;
        auto& c = g.cells;
        std::copy(c.begin() + k * cols, c.end(), c.begin());
        std::fill(c.end() - k * cols, c.end(), Cell{' ', 0x07});
        for (int y = rows - k; y < rows; ++y)
            put_text(g, 0, y, "Next entry " + std::to_string(k) + "." + std::to_string(y), 0x07);
        // Knowing of the scroll never costs bytes: the other ways are still there.
        con::TermView unscrolled = view;
        std::string without;
        con::render(unscrolled, g, 0, 0, {}, without);
        Drawn d = draw(view, g, k);
        EXPECT_EQ(d.replay.scrolls, k);
        EXPECT_LT(d.bytes.size(), 40u + 20u * static_cast<unsigned>(k)) << "scrolled " << k;
        EXPECT_LE(d.bytes.size(), without.size()) << "scrolled " << k;
        f = g;
    }
}

// The model scrolled, but scrolling the terminal would line up no more rows than stand
// right already (a blank screen scrolled, a count that does not match the frame): the
// frame goes out as if the model had not scrolled, and an unchanged one sends nothing.
TEST(RenderBytes, ScrollThatLinesUpNoMoreRowsIsNotSent) {
    con::TermView view;
    Frame f = blank_frame();
    draw(view, f);
    EXPECT_EQ(draw(view, f, 3).bytes, "");
    Frame menu = menu_screen(0);
    draw(view, menu);
    Frame g = menu;
    put_text(g, 2, 20, "x", 0x07);
    con::TermView unscrolled = view;
    std::string without;
    con::render(unscrolled, g, 0, 0, {}, without);
    Drawn d = draw(view, g, 5);
    EXPECT_EQ(d.replay.scrolls, 0);
    EXPECT_EQ(d.bytes, without);
}

TEST(RenderBytes, ScrollOfAWholeScreenOrMoreRedraws) {
    con::TermView view;
    std::mt19937 rng(7);
    draw(view, random_frame(rng));
    Frame g = random_frame(rng);
    Frame before = view.shown;
    Drawn d = draw(view, g, 30);
    EXPECT_EQ(d.replay.scrolls, 0);
    expect_only_changes(before, true, g, d.replay);
}

// Terminals with and without background colour erase, in a window of 80x25, of 24 rows, or
// larger with the screen centred: every cell shows its own background, none the terminal's
// default, no blank blinks, the window outside the screen is black; only what changed is
// drawn.
// Screens of rows much alike (blank rows, ruled lines, text with NULs between its fields)
// scrolled and changed at random. The ways of drawing such a frame meet rows that another
// way has drawn from the same state, and take its bytes for them: on terminals with and
// without background colour erase, and on an 8-bit set with line drawing, every frame
// still shows what it should.
TEST(RenderBytes, RowsAlikeScrolledOnEveryKindOfTerminal) {
    const con::Charset cs = con::make_charset(latin1());
    const std::uint8_t attrs[] = {0x07, 0x00, 0x03, 0x1F, 0x70, 0x0E, 0x8F};
    struct Case { const char* name; bool bce; bool eight_bit; };
    for (const Case& c : {Case{"erase", true, false}, Case{"no erase", false, false}, Case{"8-bit", true, true},
                          Case{"8-bit, no erase", false, true}}) {
        con::RenderOptions opt;
        opt.bce = c.bce;
        opt.charset = c.eight_bit ? &cs : nullptr;
        std::mt19937 rng(21);
        auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        for (int run = 0; run < 30; ++run) {
            con::TermView view;
            Frame f = blank_frame(0x00);
            for (int step = 0; step < 40; ++step) {
                int k = 0;
                if (pick(3) == 0) {
                    k = 1 + pick(24);
                    std::copy(f.cells.begin() + k * cols, f.cells.end(), f.cells.begin());
                    std::fill(f.cells.end() - k * cols, f.cells.end(), Cell{' ', 0x00});
                }
                for (int n = pick(6); n >= 0; --n) {
                    const int y = pick(rows);
                    const auto a = attrs[pick(static_cast<int>(sizeof attrs))];
                    for (int x = 0; x < cols; ++x) {
                        Cell& cell = f.at(x, y);
                        switch (pick(4) == 0 ? 4 : y % 4) {
                        case 0: cell = Cell{' ', 0x00}; break;
                        case 1: cell = Cell{static_cast<std::uint8_t>(x < 3 || x > 76 ? 0xC4 : x % 7 ? 'x' : 0xB3), a}; break;
                        case 2: cell = Cell{static_cast<std::uint8_t>(x == 0 || x == 79 ? 0xC4 : x < 10 ? 'k' : 0), x < 40 ? a : std::uint8_t{0}}; break;
                        case 3: cell = Cell{static_cast<std::uint8_t>(x % 16 == 15 ? 0 : 'a' + x % 16), 0x03}; break;
                        default: if (pick(3) == 0) cell = Cell{static_cast<std::uint8_t>(pick(2) ? 0xDA : 'q'), a};
                        }
                    }
                }
                f.cx = pick(cols);
                f.cy = pick(rows);
                Drawn d = draw(view, f, k, 0, opt);
                for (int i = 0; i < cols * rows; ++i)
                    ASSERT_EQ(d.replay.glyph[d.replay.w(i)], glyph_code(f.cells[i].ch))
                        << c.name << ", run " << run << " step " << step << ", cell col " << i % cols + 1 << " row " << i / cols + 1;
                ASSERT_EQ(d.replay.colour_mismatch(f), "") << c.name << ", run " << run << " step " << step;
            }
        }
    }
}

// A window of 24 rows showing the model's rows 1-24, the 25th not in view: a scroll of the
// model scrolls the rows in view, from the bottom of the window, and stays inside it.
TEST(RenderBytes, ScrollInAWindowShowingTheTopRows) {
    const con::Area top_rows{0, rows - 1, 0, 0, cols, rows - 1};
    con::TermView view;
    view.area = top_rows;
    Frame f = blank_frame();
    for (int y = 0; y < rows; ++y) put_text(f, 0, y, "Line " + std::to_string(y), 0x07);
    f.cy = 3;
    draw(view, f);
    Frame g = f;
    std::copy(g.cells.begin() + cols, g.cells.end(), g.cells.begin());
    std::fill(g.cells.end() - cols, g.cells.end(), Cell{' ', 0x07});
    Drawn d = draw(view, g, 1);
    EXPECT_EQ(d.replay.scrolls, 1);
    for (int i = 0; i < cols * (rows - 1); ++i)
        ASSERT_EQ(d.replay.glyph[d.replay.w(i)], glyph_code(g.cells[i].ch)) << "cell " << i % cols << "," << i / cols;
    EXPECT_EQ(d.replay.colour_mismatch(g), "");
}

TEST(RenderColours, EveryCellShowsItsOwnBackground) {
    struct Case {
        bool bce;
        int width, height;
    } cases[] = {{true, 80, 25}, {false, 80, 25}, {true, 132, 43}, {false, 132, 43},
                 {true, 80, 24}, {false, 80, 24}, {true, 100, 24}, {false, 100, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.bce ? "bce " : "no bce ") + std::to_string(c.width) + "x" + std::to_string(c.height));
        con::RenderOptions opt;
        opt.bce = c.bce;
        con::TermView view;
        // As the terminal module does: the viewport the frame calls for, drawn whole when
        // it moves.
        auto check = [&](const Frame& f, int scrolled = 0) {
            con::Area area = con::viewport_for(c.width, c.height, f);
            if (area != view.area) view.valid = false;
            view.area = area;
            Frame before = view.shown;
            bool valid = view.valid;
            Drawn d = draw(view, f, scrolled, 0, opt);
            if (scrolled == 0) {
                expect_only_changes(before, valid, f, d.replay);
            } else {
                for (int i = 0; i < cols * rows; ++i) {
                    if (d.replay.visible(i)) {
                        EXPECT_EQ(d.replay.glyph[d.replay.w(i)], glyph_code(f.cells[i].ch));
                    }
                }
            }
            EXPECT_EQ(d.replay.colour_mismatch(f), "");
        };

        check(menu_screen(0));
        check(menu_screen(1));
        // A box in blinking white drawn over the menu, then blanked in that same attribute
        // (as the information screen leaves it), then the menu again.
        Frame box = menu_screen(4);
        for (int y = 6; y < 18; ++y)
            for (int x = 10; x < 70; ++x) box.at(x, y) = Cell{static_cast<std::uint8_t>(y == 6 || y == 17 ? 0xCD : 'x'), 0x9F};
        check(box);
        for (int y = 6; y < 18; ++y)
            for (int x = 10; x < 70; ++x) box.at(x, y) = Cell{' ', 0x8F};
        check(box);
        check(menu_screen(4));

        // A listing on a blue band that runs on at the bottom.
        Frame list = blank_frame(0x07);
        check(list);
        for (int n = 0; n < 30; ++n) {
            auto& cl = list.cells;
            std::copy(cl.begin() + cols, cl.end(), cl.begin());
            std::fill(cl.end() - cols, cl.end(), Cell{' ', static_cast<std::uint8_t>(n % 3 ? 0x1E : 0x07)});
            put_text(list, 2, rows - 1, "Entry " + std::to_string(n) + "  555-01" + std::to_string(n), 0x1E);
            list.cy = rows - 1;
            check(list, 1);
        }

        // Sparse screens of one background with a few runs of text or blanks.
        std::mt19937 rng(42);
        for (int round = 0; round < 40; ++round) {
            Frame f = sparse_frame(rng, static_cast<std::uint8_t>((rng() % 8) << 4 | rng() % 16 | (rng() % 2) << 7));
            check(f);
            if (round % 10 == 9) view.valid = false;
        }
    }
}

// Without background colour erase nothing is erased that stays blank: the blank cells of
// the first frame are written out; with it, the screen's blanks come from one clear.
TEST(RenderColours, NoEraseWritesBlanksOut) {
    for (bool bce : {true, false}) {
        con::RenderOptions opt;
        opt.bce = bce;
        con::TermView view;
        Frame first = menu_screen(0);
        Drawn d = draw(view, first, 0, 0, opt);
        int written = 0;
        for (int w : d.replay.written) written += w > 0;
        if (bce) {
            EXPECT_LT(written, cols * rows / 2) << "blanks left to the clear";
        } else {
            EXPECT_EQ(written, cols * rows);
            EXPECT_EQ(d.bytes.find("\x1b[K"), std::string::npos);
        }
        std::printf("first frame %s: %zu bytes\n", bce ? "with erase" : "without erase", d.bytes.size());
    }
}

TEST(RenderColours, TrueColourSendsTheCgaPalette) {
    con::RenderOptions opt;
    opt.truecolor = true;
    con::TermView view;
    Frame f = blank_frame();
    for (int a = 0; a < 128; ++a) put_text(f, (a % 16) * 5, a / 16 + 2, "ab", static_cast<std::uint8_t>(a));
    Drawn d = draw(view, f, 0, 0, opt);
    EXPECT_EQ(d.replay.colour_mismatch(f), "");
    for (const auto& p : d.replay.sgrs)
        for (std::size_t i = 0; i < p.size(); ++i) {
            EXPECT_FALSE((p[i] >= 30 && p[i] <= 37) || (p[i] >= 40 && p[i] <= 47) || (p[i] >= 90 && p[i] <= 97) || p[i] == 1)
                << "palette colour or bold " << p[i];
            if (p[i] == 38 || p[i] == 48) i += 4;
        }
    Frame g = f;
    put_text(g, 0, 2, "ab", 0x1E);
    Drawn e = draw(view, g, 0, 0, opt);
    EXPECT_EQ(e.replay.colour_mismatch(g), "");
    EXPECT_LE(e.bytes.size(), 60u);
}

// mlterm takes ten parameters in one SGR sequence and loses the colours of a longer one: with
// 24-bit colours and blink, from scratch or as a change, every sequence holds ten at most.
TEST(RenderColours, NoSgrSequenceHoldsMoreThanTenParameters) {
    con::RenderOptions opt;
    opt.truecolor = true;
    EXPECT_EQ(con::sgr_for(0x9F, opt), "\x1b[0;38;2;255;255;255m\x1b[48;2;0;0;170;5m");
    std::mt19937 rng(8);
    con::TermView view;
    for (int round = 0; round < 20; ++round) {
        Frame a = random_frame(rng);
        Drawn whole = draw(view, a, 0, 0, opt);
        Drawn changed = draw(view, small_change(a, rng), 0, 0, opt);
        for (const Drawn* d : {&whole, &changed})
            for (const auto& p : d->replay.sgrs) ASSERT_LE(p.size(), 10u) << "round " << round;
    }
}

// An 8-bit terminal (ISO 8859-1 here): the frame's lines through the line-drawing set, the
// set's own letters as its bytes, no control byte, G0 back on ASCII at the end.
TEST(RenderCharset, EightBitSetWithLineDrawing) {
    con::Charset cs = con::make_charset(latin1());
    con::RenderOptions opt;
    opt.charset = &cs;
    con::TermView view;
    Frame f = menu_screen(0);
    put_text(f, 5, 20, "Ren\x82" "e \x01 \xE0 \xCE", 0x0E);
    Drawn d = draw(view, f, 0, 0, opt);
    EXPECT_EQ(d.replay.colour_mismatch(f), "");
    for (int i = 0; i < cols * rows; ++i) {
        std::uint8_t b = f.cells[i].ch;
        char32_t got = d.replay.glyph[i];
        if ((b >= 0x20 && b < 0x7F) || (b >= 0xB3 && b <= 0xDA && b != 0xCE) || b == 0x82) {
            EXPECT_EQ(got, glyph_code(b)) << "cell byte " << int(b);
        } else {
            EXPECT_TRUE(got < 0x80 || got == U'\u253C') << "cell byte " << int(b) << " shows U+" << static_cast<unsigned>(got);
        }
    }
    EXPECT_NE(d.bytes.find("\x1b(0"), std::string::npos);

    std::mt19937 rng(3);
    for (int round = 0; round < 30; ++round) {
        Frame a = random_frame(rng);
        draw(view, a, 0, 0, opt);
        draw(view, small_change(a, rng), 0, 0, opt);
    }
}

TEST(Farewell, RowsDownToTheLastTextInTheirColours) {
    Frame f = blank_frame();
    EXPECT_EQ(con::farewell(f, {}), "") << "a blank screen leaves nothing";
    put_text(f, 0, 0, "ab", 0x1E);
    put_text(f, 3, 2, "x", 0x8E);
    put_text(f, 4, 2, "y", 0x8E);
    f.at(70, 2) = Cell{' ', 0x40};  // a trailing blank, whatever its colour, is cut
    EXPECT_EQ(con::farewell(f, {}),
              "\x1b[0;93;44mab\x1b[0m\r\n"
              "\x1b[0m\r\n"
              "\x1b[0;37;40m   \x1b[0;93;40;5mxy\x1b[0m\r\n");
    EXPECT_EQ(con::farewell(f, {false}).substr(0, 14), "\x1b[0;1;33;44mab");
}

} // namespace
