// The program's screens through the scripted console: the start screen and every
// highlight position cell by cell, the menu keys, the exit sequence, the failed start-up
// and the information box's five frames.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KARVEX.h"
#include "conio.h"
#include "screen_text.h"
#include "scripted.h"

namespace {

// 25 rows of 80 cells, each ended by a newline, the form compared with screen_text::all_glyphs.
// Counted from 1, the frame fills rows 2 to 24 and the menu box rows 9 to 15, columns 33 to 46.
// menu_screen finds its places by counting newlines and bytes here, so a row added or text shifted
// moves what it patches.
const std::string start_glyphs =
    "                                                                                \n"
    "┌──────────────────────────────────────────────────────────────────────────────┐\n"
    "│             Karvex by Mivesk from Zorund                       Version 0.95  │\n"
    "├──────────────────────────────────────────────────────────────────────────────┤\n"
    "│                                                                              │\n"
    "│                                                                              │\n"
    "│                                                                              │\n"
    "│                                                                              │\n"
    "│                               ┌────────────┐                                 │\n"
    "│                               │--->Exit<---│                                 │\n"
    "│                               │Add    Phone│                                 │\n"
    "│                               │Find   Phone│                                 │\n"
    "│                               │View  Phones│                                 │\n"
    "│                               │Informations│                                 │\n"
    "│                               └────────────┘                                 │\n"
    "│                                                                              │\n"
    "│                                                                              │\n"
    "│                                                                              │\n"
    "│                                                                              │\n"
    "│                                                                              │\n"
    "│                                                                              │\n"
    "│                                                                              │\n"
    "│                                                                              │\n"
    "└──────────────────────────────────────────────────────────────────────────────┘\n"
    "                                                                                \n";
// One letter per cell of start_glyphs, row for row, read through legend. A cell is one byte here,
// so column x stands at offset x - 1 of its row, which is not true of the glyph rows. Blank cells
// count too: the empty inside of the frame must carry the frame's attribute.
const std::string start_attrs =
    "                                                                                \n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffttttttttttttttttttttttttttttfffffffffffffffffffffffccccccccccccfff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffccccccccccccccffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffyHHHHHHHHHHHHyffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffmmmmmmmmmmmmmmffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffmmmmmmmmmmmmmmffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffmmmmmmmmmmmmmmffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffmmmmmmmmmmmmmmffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffccccccccccccccffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "                                                                                \n";

// ' ' light grey, f frame, t title, c cyan, y yellow, m magenta, H the highlight.
const std::map<int, char> legend = {{0x07, ' '}, {0x08, 'f'}, {0x09, 't'}, {0x03, 'c'},
                                    {0x0E, 'y'}, {0x0D, 'm'}, {0x3E, 'H'}};

// The texts without highlight. Each is 12 ASCII characters, the inner width of the menu box;
// another length would shift the rest of the row in menu_screen.
const char* const item_texts[5] = {"____Exit____", "Add    Phone", "Find   Phone",
                                   "View  Phones", "Informations"};
// Exit alone changes its text when highlighted. Positions 2 to 5 have identical glyphs, so only
// the attributes and the cursor tell them apart.
const char* const highlight_texts[5] = {"--->Exit<---", "Add    Phone", "Find   Phone",
                                        "View  Phones", "Informations"};

// The start screen with the highlight on position poz instead of Exit.
std::pair<std::string, std::string> menu_screen(int poz) {
    std::string g = start_glyphs, a = start_attrs;
    // Byte offset where row y starts, found by skipping y - 1 newlines; row 1 gives 0. y counts
    // from 1 and must stay within the 25 rows.
    auto row_at = [](std::string& s, int y) -> std::size_t {
        std::size_t p = 0;
        for (int i = 1; i < y; ++i) p = s.find('\n', p) + 1;
        return p;
    };
    // All five rows are rewritten, since the start picture has Exit highlighted: for poz 3, row 10
    // must go back to the plain Exit text while row 12 gets the highlight.
    for (int k = 1; k <= 5; ++k) {
        // Glyph rows hold multi-byte characters: the item text stands behind "│" and 31
        // blanks, each bar three bytes long.
        std::size_t gp = row_at(g, 9 + k) + 3 + 31 + 3;
        // Twelve bytes replace twelve, so the offsets of later rows stay valid. For k = 2 the text
        // starts 37 bytes into row 11, though that is column 34.
        g.replace(gp, 12, k == poz ? highlight_texts[k - 1] : item_texts[k - 1]);
        std::size_t ap = row_at(a, 9 + k) + 33;
        // The sides of the box keep their colour; just the 12 cells between them change. Without
        // the highlight Exit is yellow and the other items magenta.
        a.replace(ap, 12, std::string(12, k == poz ? 'H' : (k == 1 ? 'y' : 'm')));
    }
    return {g, a};
}

// Runs the whole program on keys; the run ends when the keys are used up, or at Exit.
struct ProgramRun {
    // Stays attached after the constructor returns, so a test can call con::present() to take one
    // more picture of what the program left.
    con::Scripted term;
    // Keeps -1 when the run ends by InputClosed, because karvex_main then returns no value.
    int status = -1;
    bool closed = false;

    // The keys are queued before the program starts, so no result depends on timing. reserve goes
    // on to karvex_main, which lets a test make the allocation fail.
    explicit ProgramRun(std::vector<int> keys, Allocator reserve = std::malloc) {
        for (int k : keys) term.key(k);
        con::attach(term);
        try {
            status = karvex_main(reserve);
        } catch (const con::InputClosed&) {
            // Reached when the program asks for a key and none is left. Another kind of exception
            // would pass through and fail the test.
            closed = true;
        }
    }
    // Needs at least one picture, as back() on an empty container is undefined.
    const con::Frame& last() const { return term.frames.back(); }
};

} // namespace

TEST(StartScreen, FrameTitleAndMenuWithExitHighlighted) {
    ProgramRun run({});
    ASSERT_TRUE(run.closed);
    ASSERT_EQ(run.term.frames.size(), 1u) << "one picture, then the key wait";
    EXPECT_EQ(screen_text::all_glyphs(run.last()), start_glyphs);
    EXPECT_EQ(screen_text::all_attrs(run.last(), legend), start_attrs);
    // cx and cy count from 0: 45 is column 46, just past the item text in columns 34 to 45, and cy
    // 9 is row 10.
    EXPECT_EQ(run.last().cx, 45) << "the cursor stands behind the highlight";
    EXPECT_EQ(run.last().cy, 9);
}

TEST(MenuKeys, MoveTheHighlightAndWrapAtBothEnds) {
    // An arrow key arrives as two codes, 0 and then 72 or 80. These are also the codes of 'H' and
    // 'P', which is why the capitals move the highlight and small letters don't.
    constexpr int up[] = {0, 72}, down[] = {0, 80};
    struct Case { const char* what; std::vector<int> keys; int poz; };
    const Case cases[] = {
        {"down", {down[0], down[1]}, 2},
        {"down twice", {0, 80, 0, 80}, 3},
        {"up from Exit wraps to Informations", {up[0], up[1]}, 5},
        {"down from Informations wraps to Exit", {0, 72, 0, 80}, 1},
        {"five downs come round", {0, 80, 0, 80, 0, 80, 0, 80, 0, 80}, 1},
        {"four downs", {0, 80, 0, 80, 0, 80, 0, 80}, 5},
        {"capital P moves down", {'P'}, 2},
        {"capital H moves up", {'H'}, 5},
        {"small letters do not move", {'h', 'p'}, 1},
        {"other keys only repaint", {'x', 27, 0, 75, 0, 77, 32}, 1},
        {"up then down", {'P', 'P', 'H'}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun run(c.keys);
        ASSERT_TRUE(run.closed);
        // The leading 0 of an arrow takes a pass of its own, so {0, 80} gives three pictures: the
        // start and one after each code.
        ASSERT_EQ(run.term.frames.size(), c.keys.size() + 1) << "a pass and a picture per key code";
        auto [g, a] = menu_screen(c.poz);
        EXPECT_EQ(screen_text::all_glyphs(run.last()), g);
        EXPECT_EQ(screen_text::all_attrs(run.last(), legend), a);
        EXPECT_EQ(run.last().cy, 8 + c.poz);
        EXPECT_EQ(run.last().cx, 45);
    }
}

TEST(MenuKeys, EveryPositionCellByCell) {
    for (int poz = 1; poz <= 5; ++poz) {
        std::vector<int> keys;
        // Reaches the position by poz - 1 downs; position 1 runs with no keys at all.
        for (int i = 1; i < poz; ++i) keys.insert(keys.end(), {0, 80});
        ProgramRun run(keys);
        auto [g, a] = menu_screen(poz);
        EXPECT_EQ(screen_text::all_glyphs(run.last()), g) << "position " << poz;
        EXPECT_EQ(screen_text::all_attrs(run.last(), legend), a) << "position " << poz;
    }
}

TEST(Exit, EnterAtStartClearsAndSaysFarewell) {
    ProgramRun run({13});
    ASSERT_FALSE(run.closed);
    EXPECT_EQ(run.status, 0);
    // Leaving the program takes no picture, so without this call last() would still be the menu as
    // it stood before Enter.
    con::present();
    const con::Frame& f = run.last();
    EXPECT_EQ(screen_text::glyphs(f, 1), std::string("Thanx you for Using this Cool Programm!") + std::string(41, ' '));
    EXPECT_EQ(screen_text::glyphs(f, 2), std::string("Welcome to www.karvex.example") + std::string(51, ' '));
    // The blank cells are checked as well: the whole screen has to be cleared in this colour, not
    // just the two lines of text.
    for (int y = 1; y <= 25; ++y)
        EXPECT_EQ(screen_text::attrs(f, y, legend), std::string(80, 'y')) << "yellow on black, row " << y;
    for (int y = 3; y <= 25; ++y) EXPECT_EQ(screen_text::glyphs(f, y), std::string(80, ' '));
    EXPECT_EQ(f.cx, 0);
    EXPECT_EQ(f.cy, 2);
}

// Up from Exit wraps to Informations and down wraps back; five downs go right round. Enter
// on the Exit it came back to ends the program.
TEST(Exit, AfterGoingRoundTheMenuBothWays) {
    // 15 codes: two for the up, twelve for six downs, one Enter. Picture n shows the screen after
    // n codes, so 2 follows the up, 4 the first down, 12 the fifth and 14 the sixth.
    ProgramRun run({0, 72, 0, 80, 0, 80, 0, 80, 0, 80, 0, 80, 0, 80, 13});
    EXPECT_FALSE(run.closed);
    EXPECT_EQ(run.status, 0);
    // As many pictures as codes, not one more: after Enter on Exit there is no further key wait.
    ASSERT_EQ(run.term.frames.size(), 15u);
    EXPECT_EQ(run.term.frames[2].cy, 13) << "up from Exit: Informations";
    EXPECT_EQ(run.term.frames[4].cy, 9) << "down from Informations: Exit";
    EXPECT_EQ(run.term.frames[12].cy, 13) << "four downs: Informations";
    EXPECT_EQ(run.last().cy, 9) << "the fifth down: Exit again, where Enter is typed";
    EXPECT_NE(screen_text::glyphs(run.last(), 10).find("--->Exit<---"), std::string::npos);
}

TEST(StartUp, NoReserveMeansStatusOneAndOneLine) {
    // The queued Enter would end a working menu with status 0, so status 1 and no pictures show
    // that the program stopped before the menu.
    ProgramRun run({13}, [](std::size_t) -> void* { return nullptr; });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.term.frames.empty()) << "no key is read";
    con::present();
    const con::Frame& f = run.last();
    EXPECT_EQ(screen_text::glyphs(f, 1), "Error Allocating Memory!" + std::string(56, ' '));
    EXPECT_EQ(run.term.bells.back(), 1);
    for (int y = 2; y <= 25; ++y) EXPECT_EQ(screen_text::glyphs(f, y), std::string(80, ' '));
}

namespace {

const std::string info_top = "┌──────────────────────┐";
const std::string info_body = "│                      │";
const std::string info_bottom = "└──────────────────────┘";

// Columns 28-51 of row y as glyphs.
std::string box_part(const con::Frame& f, int y) {
    // Turns each cell's byte into its UTF-8 glyph, so the result compares directly with the
    // 24-glyph info_ strings.
    std::string s;
    for (int x = 28; x <= 51; ++x) s += con::cp437_glyph(f.at(x - 1, y - 1).ch);
    return s;
}

} // namespace

TEST(InformationBox, GrowsInFiveFramesWithPauses) {
    // Up to Informations, Enter, a key at the wait, then the run ends.
    ProgramRun run({0, 72, 13, 'x'});
    ASSERT_TRUE(run.closed);
    ASSERT_EQ(run.term.delays, (std::vector<unsigned>{166, 166, 166, 166, 166}));
    // Rows counted from 1; top 0 means that no upper edge is drawn yet. The box covers rows 13-14,
    // then 12-15, 11-16, 10-17 and 9-18, one row more at both ends each time.
    struct Expect { int top, body_from, body_to, bottom; };
    const Expect frames[5] = {{0, 13, 13, 14}, {12, 13, 14, 15}, {11, 12, 15, 16},
                              {10, 11, 16, 17}, {9, 10, 17, 18}};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        // delay_frames gives the index of the picture that stood during pause k, so the key passes
        // before it need not be counted.
        const con::Frame& f = run.term.frames[run.term.delay_frames[static_cast<std::size_t>(k)]];
        const Expect& e = frames[k];
        for (int y = 9; y <= 18; ++y) {
            std::string want;
            if (y == e.top) {
                want = info_top;
            } else if (y >= e.body_from && y <= e.body_to) {
                want = info_body;
            } else if (y == e.bottom) {
                want = info_bottom;
            } else {
                continue;  // the screen as it was
            }
            EXPECT_EQ(box_part(f, y), want) << "row " << y;
            for (int x = 28; x <= 51; ++x) ASSERT_EQ(f.at(x - 1, y - 1).attr, 0x1A) << "light green on blue";
        }
        // Outside the box rows, the menu is still there.
        int first = e.top ? e.top : e.body_from;
        // The fifth frame starts on row 9 and covers the menu's corner, so the check applies to
        // the first four. The corner is at byte 5 behind five one-byte blanks and is three bytes
        // long.
        if (first > 9) {
            EXPECT_EQ(box_part(f, 9).substr(5, 3), "┌") << "columns 28-32 are blank, the menu box starts at 33";
        }
    }
}

TEST(InformationBox, TextLinesThenTheFrameComesBack) {
    ProgramRun run({0, 72, 13, 'x'});
    ASSERT_TRUE(run.closed);
    // The picture at the key wait: the finished box with its six lines.
    const con::Frame& box = run.term.frames[run.term.delay_frames.back() + 1];
    struct Line { int x, y, attr; std::string text; };
    const Line lines[] = {
        {31, 10, 0x17, "This is my Project"},   {31, 11, 0x17, "Of Second Semester"},
        {30, 13, 0x1C, "Technical College of"}, {30, 14, 0x1D, "Marlovin  University"},
        {30, 16, 0x1E, "Welcome to HomePage:"}, {30, 17, 0x9F, "www.karvex.example"},
    };
    for (const auto& l : lines) {
        for (std::size_t i = 0; i < l.text.size(); ++i) {
            const con::Cell& c = box.at(l.x - 1 + static_cast<int>(i), l.y - 1);
            // ASCII characters have the same codes in code page 437, so the cell's byte is
            // compared without going through the glyphs.
            EXPECT_EQ(c.ch, static_cast<unsigned char>(l.text[i])) << l.text;
            EXPECT_EQ(c.attr, l.attr) << l.text;
        }
    }
    EXPECT_EQ(box_part(box, 9), info_top);
    EXPECT_EQ(box_part(box, 18), info_bottom);
    // Column 29 of row 12, a row without text; the mask keeps the background colour bits.
    EXPECT_EQ(box.at(28, 11).attr & 0x70, 0x10) << "a blue inside";

    // After the key the bare frame stands: no box, no menu, until the next key.
    const con::Frame& after = run.last();
    // These are all the rows the box covered, and the menu's rows 9 to 15 lie among them, so
    // leftovers of either would show here.
    for (int y = 9; y <= 18; ++y) {
        EXPECT_EQ(screen_text::glyphs(after, y), "│" + std::string(78, ' ') + "│") << y;
        EXPECT_EQ(screen_text::attrs(after, y, legend), std::string(80, 'f')) << y;
    }
}

TEST(InformationBox, KeyTypedDuringTheAnimationAnswersTheWait) {
    // The arrow's 0 answers the box's wait, its 80 moves the menu at once.
    ProgramRun run({0, 72, 13, 0, 80});
    ASSERT_TRUE(run.closed);
    auto [g, a] = menu_screen(1);
    EXPECT_EQ(screen_text::all_glyphs(run.last()), g);
    EXPECT_EQ(screen_text::all_attrs(run.last(), legend), a);
}
