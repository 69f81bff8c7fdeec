// Which rows of the screen a window shows and where, and a frame shown in a window, the
// notice below the smallest window included.
#include <gtest/gtest.h>

#include <string>

#include "frames.h"
#include "support.h"
#include "window.h"

using con::Area;
using con::Cell;
using con::Frame;

namespace {

using namespace frames;

// A frame with text on row 1 and/or row 25 and the cursor on a row (1-based).
Frame edge_frame(bool row1, bool row25, int cursor_row) {
    Frame f = blank_frame(0x07);
    if (row1) put_text(f, 0, 0, "top line", 0x07);
    if (row25) put_text(f, 0, con::rows - 1, "Press a key", 0x0E);
    f.cy = cursor_row - 1;
    return f;
}

TEST(Viewport, WhereTheScreenStands) {
    struct Case {
        int w, h;
        bool row1, row25;
        int cursor_row;
        bool fits;
        int first, count, left, top;
    } cases[] = {
        {80, 25, true, true, 25, true, 0, 25, 0, 0},
        {80, 25, false, false, 1, true, 0, 25, 0, 0},
        // 24 rows: rows 1-24, rows 2-25 while the cursor is on row 25.
        {80, 24, false, false, 10, true, 0, 24, 0, 0},
        {80, 24, false, false, 25, true, 1, 24, 0, 0},
        {80, 24, true, true, 25, true, 1, 24, 0, 0},
        // Something written on row 25 with row 1 empty stays in sight.
        {80, 24, false, true, 12, true, 1, 24, 0, 0},
        // ... but not at the cost of the cursor on row 1, nor of what row 1 holds.
        {80, 24, false, true, 1, true, 0, 24, 0, 0},
        {80, 24, true, true, 12, true, 0, 24, 0, 0},
        {80, 24, true, false, 25, true, 1, 24, 0, 0},
        // Fewer rows (tmux's status line, a split): the cursor's row is always shown.
        {80, 23, false, false, 10, true, 0, 23, 0, 0},
        {80, 23, false, false, 25, true, 2, 23, 0, 0},
        {80, 20, false, false, 20, true, 0, 20, 0, 0},
        {80, 20, false, false, 21, true, 1, 20, 0, 0},
        {80, 20, true, true, 25, true, 5, 20, 0, 0},
        {80, 20, false, true, 12, true, 5, 20, 0, 0},
        {80, 20, true, true, 12, true, 0, 20, 0, 0},
        {80, 20, false, true, 1, true, 0, 20, 0, 0},
        {80, 21, true, false, 25, true, 4, 21, 0, 0},
        {120, 22, false, false, 25, true, 3, 22, 20, 0},
        // Larger windows: centred (an odd cell more goes right and below).
        {132, 43, false, false, 10, true, 0, 25, 26, 9},
        {81, 26, false, false, 10, true, 0, 25, 0, 0},
        {200, 24, false, false, 25, true, 1, 24, 60, 0},
        // Too small.
        {79, 25, false, false, 10, false, 0, 0, 0, 0},
        {80, 19, false, false, 10, false, 0, 0, 0, 0},
        {300, 10, false, false, 10, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " row1 " + std::to_string(c.row1) +
                            " row25 " + std::to_string(c.row25) + " cursor row " + std::to_string(c.cursor_row);
        EXPECT_EQ(con::window_fits(c.w, c.h), c.fits) << label;
        if (!c.fits) continue;
        Area a = con::viewport_for(c.w, c.h, edge_frame(c.row1, c.row25, c.cursor_row));
        EXPECT_EQ(a.first, c.first) << label;
        EXPECT_EQ(a.count, c.count) << label;
        EXPECT_EQ(a.left, c.left) << label;
        EXPECT_EQ(a.top, c.top) << label;
        EXPECT_EQ(a.width, c.w) << label;
        EXPECT_EQ(a.height, c.h) << label;
    }
}

// Every screen of the program, at each wait, in windows of 20 to 25 rows: the cursor's row
// is shown, and so is every line the user must see there (a prompt, the confirmation, the
// listing's last entry, "Press any key").
class EveryScreen : public support::StoreTest {};

TEST_F(EveryScreen, InWindowsOfTwentyToTwentyFiveRows) {
    std::string dat;
    for (int i = 1; i <= 30; ++i) {
        char name[16], tele[16], adre[16];
        std::snprintf(name, sizeof name, "E%02d", i);
        std::snprintf(tele, sizeof tele, "555-%04d", i);
        std::snprintf(adre, sizeof adre, "Street %02d", i);
        dat += oracle::entry(name, tele, adre);
    }
    write_file(dat);
    // The menu, Add (three prompts and the confirmation), Find (found, then not), View over
    // two pages, Informations, Exit.
    term.keys({0, 80, 13});
    term.type("Zed\n555\nMain St\n");
    term.keys({'x', 0, 80, 13});
    term.type("E07\nx");
    term.keys({13});
    term.type("Nobody\nx");
    term.keys({0, 80, 13, 'x', 'x', 'x', 'x', 0, 80, 13, 'x', 0, 80, 13});
    karvex_main();

    // The lines that must be in sight whenever the frame shows them.
    const char* must[] = {"Enter Name", "Enter Phone", "Enter Adres", "Added", "Press any key", "User Found:",
                          "Name not Found", "Name for Seeking", "E21", "E30", "--->Exit<---", "Add    Phone",
                          "Informations", "Welcome to HomePage:"};
    int checked = 0;
    for (std::size_t i = 0; i < term.frames.size(); ++i) {
        const Frame& f = term.frames[i];
        for (int h = con::min_rows; h <= con::rows; ++h) {
            const Area a = con::viewport_for(80, h, f);
            ASSERT_EQ(a.count, h);
            const std::string label = "frame " + std::to_string(i) + " in 80x" + std::to_string(h);
            EXPECT_GE(f.cy, a.first) << label;
            EXPECT_LT(f.cy, a.first + a.count) << label;
            for (int y = 0; y < con::rows; ++y) {
                const std::string row = support::line(f, y + 1);
                for (const char* m : must) {
                    if (row.find(m) == std::string::npos) continue;
                    // The confirmation stays on the frame at the menu, whose highlight is
                    // then what is being drawn.
                    if (std::string(m) == "Added" && f.cy != y) continue;
                    EXPECT_TRUE(y >= a.first && y < a.first + a.count) << label << ": \"" << m << "\" on row " << y + 1;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 100);
}

// One window's life as both backends show it: the notice once and then only bells while the
// window is too small, and the screen drawn whole again, in its rows, once it fits.
TEST(ShowInWindow, NoticeOnceThenTheScreenWholeInItsRows) {
    const Frame f = frames::menu_screen(1);
    const con::RenderOptions opt;
    con::TermView view;
    bool notice = false;
    std::string out;

    con::show_in_window(view, notice, 60, 20, f, 0, 1, opt, out);
    EXPECT_NE(out.find("60x20"), std::string::npos) << out;
    EXPECT_NE(out.find('\a'), std::string::npos);
    EXPECT_TRUE(notice);

    out.clear();
    con::show_in_window(view, notice, 60, 20, f, 0, 0, opt, out);
    EXPECT_EQ(out, "") << "the notice stands: nothing is sent again";
    con::show_in_window(view, notice, 60, 20, f, 0, 2, opt, out);
    EXPECT_EQ(out, "\a") << "one bell for the bells rung behind the notice";

    struct Case {
        int w, h;
        const char* region;
    } cases[] = {{80, 25, "\x1b[1;25r"}, {80, 24, "\x1b[1;24r"}, {132, 43, "\x1b[10;34r"}};
    for (const Case& c : cases) {
        out.clear();
        view.valid = false;
        con::show_in_window(view, notice, c.w, c.h, f, 0, 0, opt, out);
        EXPECT_FALSE(notice);
        EXPECT_EQ(out.rfind(c.region, 0), 0u) << c.w << "x" << c.h << ": " << out.substr(0, 20);
        EXPECT_TRUE(view.valid);
        EXPECT_EQ(view.shown, f);
        // Nothing changed: nothing more to send.
        std::string again;
        con::show_in_window(view, notice, c.w, c.h, f, 0, 0, opt, again);
        EXPECT_EQ(again.find("\x1b[1;"), std::string::npos) << "the region is set only with a whole redraw";
    }
}


} // namespace
