// Renderer output fed to libvterm, an emulated xterm-like terminal: the emulated screen must
// show the model cell for cell (glyph, foreground, background, blink) and put the cursor where
// the frame has it, after full draws, diffs and scrolls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "cp437.h"
#include "emulator.h"
#include "frames.h"
#include "render.h"

using con::Cell;
using con::cols;
using con::Frame;
using con::rows;

namespace {

using namespace frames;

// The emulated terminal with a renderer view of it.
class Emulator : public oracle::Emulator {
public:
    explicit Emulator(con::RenderOptions opt = {}) : oracle::Emulator(oracle::running), opt_(opt) {
        bold_for_bright(!opt.bright_sgr && !opt.truecolor);
    }

    // Renders next and feeds the output; returns its size.
    std::size_t show(const Frame& next, int scrolled = 0) {
        std::string out;
        con::render(view_, next, scrolled, 0, opt_, out);
        feed(out);
        return out.size();
    }

private:
    con::RenderOptions opt_;
    con::TermView view_;
};

TEST(RenderOnTerminal, MenuScreenAndHighlightMoves) {
    Emulator term;
    term.show(menu_screen(0));
    EXPECT_EQ(term.mismatch(menu_screen(0)), "");
    for (int item : {1, 2, 3, 4, 3, 0}) {
        term.show(menu_screen(item));
        EXPECT_EQ(term.mismatch(menu_screen(item)), "") << "highlight on item " << item;
    }
}

TEST(RenderOnTerminal, RandomFramesFullAndDiffed) {
    std::mt19937 rng(20240917);
    // Bright SGR colours, bold for bright (dark grey as light grey), the exact CGA palette.
    struct Mode {
        bool bright, truecolor;
    };
    for (Mode m : {Mode{true, false}, Mode{false, false}, Mode{true, true}}) {
        con::RenderOptions opt;
        opt.bright_sgr = m.bright;
        opt.truecolor = m.truecolor;
        Emulator term(opt);
        for (int round = 0; round < 15; ++round) {
            Frame a = random_frame(rng);
            term.show(a);
            ASSERT_EQ(term.mismatch(a), "") << "round " << round << " bright " << m.bright << " truecolor " << m.truecolor;
            for (int step = 0; step < 30; ++step) {
                a = small_change(a, rng);
                term.show(a);
                ASSERT_EQ(term.mismatch(a), "") << "round " << round << " step " << step;
            }
        }
    }
}

// Screens mostly blank or of one background, where blank runs, erasing and SGR reuse count.
TEST(RenderOnTerminal, SparseFramesWithBackgrounds) {
    std::mt19937 rng(99);
    Emulator term;
    for (int round = 0; round < 200; ++round) {
        Frame f = sparse_frame(rng, static_cast<std::uint8_t>((rng() % 8) << 4 | rng() % 16));
        term.show(f);
        ASSERT_EQ(term.mismatch(f), "") << "round " << round;
    }
}

// A listing that runs on: the screen scrolls up k rows and new lines appear at the bottom,
// sometimes with other changes on the same frame (a prompt, a new bottom background).
TEST(RenderOnTerminal, ScrolledFramesReproduceExactly) {
    std::mt19937 rng(5);
    for (int k : {1, 2, 5, 12, 23, 24, 25, 40}) {
        Emulator term;
        Frame f = blank_frame();
        for (int y = 0; y < rows; ++y)
            put_text(f, 2, y, "Line " + std::to_string(y) + " of the listing", static_cast<std::uint8_t>(1 + y % 15));
        term.show(f);
        ASSERT_EQ(term.mismatch(f), "");
        for (int page = 0; page < 4; ++page) {
            Frame g = f;
            int shift = std::min(k, rows);
            auto& c = g.cells;
            std::copy(c.begin() + shift * cols, c.end(), c.begin());
            auto fill = static_cast<std::uint8_t>(page % 2 ? 0x17 : 0x07);
            std::fill(c.end() - shift * cols, c.end(), Cell{' ', fill});
            for (int y = rows - shift; y < rows; ++y)
                put_text(g, 0, y, "Entry " + std::to_string(rng() % 1000) + " 555-" + std::to_string(rng() % 10000),
                         static_cast<std::uint8_t>(fill | 0x0E));
            if (page == 2) put_text(g, 30, 10, "Press a key", 0xCF);
            g.cx = 0;
            g.cy = rows - 1;
            term.show(g, k);
            ASSERT_EQ(term.mismatch(g), "") << "scrolled " << k << " page " << page;
            f = g;
        }
    }
}

// Random screens scrolled up k rows with random new rows: whatever the new rows' colours,
// the rows the terminal scrolled in are known for what they are.
TEST(RenderOnTerminal, RandomScreensScrolled) {
    std::mt19937 rng(77);
    Emulator term;
    Frame a = random_frame(rng);
    term.show(a);
    for (int round = 0; round < 100; ++round) {
        int k = 1 + static_cast<int>(rng() % 24);
        Frame b = random_frame(rng);
        std::copy(a.cells.begin() + k * cols, a.cells.end(), b.cells.begin());
        term.show(b, k);
        ASSERT_EQ(term.mismatch(b), "") << "round " << round << " scrolled " << k;
        a = b;
    }
}

// The model says it scrolled, but the frame has other content: the output is still right.
TEST(RenderOnTerminal, ScrollCountThatDoesNotMatchTheFrame) {
    std::mt19937 rng(11);
    Emulator term;
    Frame a = random_frame(rng);
    term.show(a);
    for (int k = 1; k < 25; k += 3) {
        Frame b = small_change(a, rng);
        term.show(b, k);
        ASSERT_EQ(term.mismatch(b), "") << "scrolled " << k;
        a = b;
    }
}

} // namespace

// A console that takes LF as CR LF and cannot be trusted with CR (the Windows backend's
// setting): with line_moves off the frames still come out exact on a terminal in newline
// mode, through diffs and scrolls, and no CR goes out.
TEST(RenderOnTerminal, WithoutLineMovesOnATerminalThatTakesLineFeedAsNewLine) {
    std::mt19937 rng(1414);
    con::RenderOptions opt;
    opt.line_moves = false;
    Emulator term(opt);
    term.feed("\x1b[20h");  // LNM: LF also returns to column 1
    con::TermView view;
    auto show = [&](const Frame& f, int scrolled) {
        std::string out;
        con::render(view, f, scrolled, 0, opt, out);
        EXPECT_EQ(out.find('\r'), std::string::npos);
        term.feed(out);
    };
    Frame a = random_frame(rng);
    show(a, 0);
    ASSERT_EQ(term.mismatch(a), "");
    for (int step = 0; step < 200; ++step) {
        Frame b = small_change(a, rng);
        int k = 0;
        if (step % 5 == 0) {
            k = 1 + static_cast<int>(rng() % 24);
            b = random_frame(rng);
            std::copy(a.cells.begin() + k * cols, a.cells.end(), b.cells.begin());
        }
        show(b, k);
        ASSERT_EQ(term.mismatch(b), "") << "step " << step << " scrolled " << k;
        a = b;
    }
}
