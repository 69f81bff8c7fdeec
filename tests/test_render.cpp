// Renderer output as bytes: only the sequences we mean to send, only the cells that changed,
// the cursor left where the frame wants it, and the byte budgets of the menu screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cp437.h"
#include "frames.h"
#include "output.h"
#include "render.h"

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

// Reads renderer output the way a terminal with autowrap off would, after the output oracle
// has accepted it as a frame's. It tracks the glyphs and the cursor (not the colours) and
// fails on a relative move while the cursor position is unknown (after column 80) and on a
// LF from row 25 unless scrolling is allowed.
struct Replay {
    std::vector<char32_t> glyph;     // what each cell shows
    std::vector<int> written;        // times each cell was written
    std::vector<bool> erased;        // cells cleared by J or K
    int x = -1, y = -1;              // -1: unknown
    int bells = 0;
    int scrolls = 0;
    bool allow_scroll = false;
    std::optional<bool> cursor_shown;
    std::vector<std::vector<int>> sgrs; // parameters of every SGR
    std::string error;

    Replay(const Frame& shown, bool known_cursor)
        : glyph(cols * rows), written(cols * rows), erased(cols * rows) {
        for (int i = 0; i < cols * rows; ++i) glyph[i] = glyph_code(shown.cells[i].ch);
        if (known_cursor) {
            x = shown.cx;
            y = shown.cy;
        }
    }

    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    bool known() { return x >= 0 && y >= 0 ? true : fail("relative move from an unknown position"); }

    bool csi(const oracle::Piece& p) {
        if (p.priv) {
            cursor_shown = p.final == 'h';
            return true;
        }
        auto arg = [&](std::size_t i) { return i < p.params.size() && p.params[i] > 0 ? static_cast<int>(p.params[i]) : 1; };
        switch (p.final) {
        case 'H':
            y = arg(0) - 1;
            x = arg(1) - 1;
            return true;
        case 'C':
            if (!known()) return false;
            x += arg(0);
            return x < cols ? true : fail("CUF past column 80");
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
            return y < rows ? true : fail("CUD past row 25");
        case 'm':
            sgrs.emplace_back(p.params.begin(), p.params.end());
            return true;
        case 'J':
            for (int i = 0; i < cols * rows; ++i) {
                glyph[i] = U' ';
                erased[i] = true;
            }
            return true;
        case 'K':
            if (!known()) return false;
            for (int i = x; i < cols; ++i) {
                glyph[y * cols + i] = U' ';
                erased[y * cols + i] = true;
            }
            return true;
        }
        return fail(std::string("CSI final ") + p.final);
    }

    bool control(char32_t b) {
        if (b == '\r') {
            if (y < 0) return fail("CR from an unknown position");
            x = 0;
        } else if (b == '\n') {
            if (!known()) return false;
            if (y == rows - 1) {
                if (!allow_scroll) return fail("LF from row 25");
                ++scrolls;
                glyph.erase(glyph.begin(), glyph.begin() + cols);
                glyph.insert(glyph.end(), cols, U' ');
            } else {
                ++y;
            }
        } else if (b == 7) {
            ++bells;
        }
        return true;
    }

    bool text(char32_t c) {
        if (!known()) return false;
        glyph[y * cols + x] = c;
        ++written[y * cols + x];
        if (++x == cols) x = y = -1; // after column 80 the cursor is not to be trusted
        return true;
    }

    // What a frame may hold is the output oracle's to say; this replays it.
    bool feed(std::string_view s) {
        if (std::string why = oracle::stray_output(s, oracle::Scope::frame); !why.empty()) return fail(why);
        oracle::split_output(s, [&](const oracle::Piece& p) {
            switch (p.kind) {
            case oracle::Piece::sequence: return csi(p);
            case oracle::Piece::control: return control(p.cp);
            case oracle::Piece::text: return text(p.cp);
            }
            return false;
        });
        return error.empty();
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
    std::string out;
    con::render(view, next, scrolled, bells, opt, out);
    Replay r(before, valid);
    r.allow_scroll = scrolled > 0;
    EXPECT_TRUE(r.feed(out)) << r.error;
    EXPECT_TRUE(view.valid);
    EXPECT_EQ(view.shown, next);
    EXPECT_EQ(r.bells, bells > 0 ? 1 : 0);
    bool drew = false;
    for (int i = 0; i < cols * rows; ++i) drew = drew || r.written[i] > 0 || r.erased[i];
    if (drew) {
        EXPECT_EQ(out.rfind("\x1b[?25l", 0), 0u) << "drawing starts by hiding the cursor";
    }
    if (!out.empty() && out != "\a") {
        std::string_view tail = out;
        if (tail.back() == '\a') tail.remove_suffix(1);
        EXPECT_TRUE(tail.ends_with("\x1b[?25h"));
        EXPECT_EQ(r.x, next.cx);
        EXPECT_EQ(r.y, next.cy);
    } else {
        EXPECT_TRUE(valid && before.cx == next.cx && before.cy == next.cy) << "cursor left in place";
    }
    return {out, r};
}

// Every cell shows next's glyph; a cell whose look did not change was, if written at all,
// written with the glyph it already showed; a changed cell was written or erased.
void expect_only_changes(const Frame& before, bool valid, const Frame& next, const Replay& r) {
    for (int i = 0; i < cols * rows; ++i) {
        Cell n = next.cells[i];
        ASSERT_EQ(r.glyph[i], glyph_code(n.ch)) << "cell " << i % cols << "," << i / cols;
        bool changed = !valid || !same_look(before.cells[i], n);
        if (changed) {
            EXPECT_TRUE(r.written[i] > 0 || (r.erased[i] && blank(n))) << "cell " << i;
        } else {
            EXPECT_LE(r.written[i], 1) << "cell " << i;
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

TEST(RenderBytes, OneBellWhateverTheRings) {
    con::TermView view;
    Frame f = menu_screen(0);
    Drawn d = draw(view, f, 0, 5);
    EXPECT_EQ(std::count(d.bytes.begin(), d.bytes.end(), '\a'), 1);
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
    std::printf("first frame %zu bytes, highlight move %zu bytes\n", full.bytes.size(), move.bytes.size());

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
    for (int k : {1, 3, 12}) {
        Frame g = f;
        auto& c = g.cells;
        std::copy(c.begin() + k * cols, c.end(), c.begin());
        std::fill(c.end() - k * cols, c.end(), Cell{' ', 0x07});
        for (int y = rows - k; y < rows; ++y) put_text(g, 0, y, "Next entry " + std::to_string(y), 0x07);
        Drawn d = draw(view, g, k);
        EXPECT_EQ(d.replay.scrolls, k);
        EXPECT_LT(d.bytes.size(), 40u + 20u * static_cast<unsigned>(k));
        f = g;
    }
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

// The farewell left on the user's screen: rows down to the last one with text, trailing
// blanks cut, each run of an attribute set from scratch, every row ended by SGR 0 and CR LF.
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
