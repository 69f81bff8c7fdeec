// The console's cell model: colour rules, cursor moves, console write and plain output,
// wrapping and scrolling, cell by cell.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "screen.h"

using con::Screen;

namespace {

// The unsigned loop variable hands a byte such as 0xC9 on as 201, not as a negative char. The
// string's own length ends the loop, so a NUL inside the text is written too.
void cw(Screen& s, const std::string& text) {
    for (unsigned char c : text) s.cwrite(c);
}
void pw(Screen& s, const std::string& text) {
    for (unsigned char c : text) s.pwrite(c);
}
// Columns count from 1, and the result is always 80 characters long with blanks included, so a
// test can compare a full row exactly. Attributes are dropped and need their own check.
std::string row_text(const Screen& s, int y) {
    std::string r;
    for (int x = 1; x <= 80; ++x) r += static_cast<char>(s.cell(x, y).ch);
    return r;
}

} // namespace

TEST(Attribute, StartsLightGreyOnBlackEverywhere) {
    Screen s;
    EXPECT_EQ(s.attr(), 0x07);
    EXPECT_EQ(s.wherex(), 1);
    EXPECT_EQ(s.wherey(), 1);
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) ASSERT_EQ(s.cell(x, y), (con::Cell{' ', 0x07}));
}

// The background is set twice, before and after the text colour, so each case shows that the
// second call replaces the first background and leaves the colour and blink bits alone.
TEST(Attribute, ColourRulesKeepTheirBits) {
    struct Case { int bg_first, fg, bg, want; };
    // Worked through: text colour 0x8C gives low bits 0x0C and blink bit 0x80, and background 3
    // adds 0x30, which makes 0xBC. For -2147483604 the low three bits are 100, so the background
    // is 4 and the result 0x47.
    const Case cases[] = {
        {0, 255, 0, 0x8F},  // 255: blinking white
        {0, 14, 11, 0x3E},  // background 11 keeps 11 mod 8 = 3
        {1, 10, 1, 0x1A},
        {3, 0x8C, 3, 0xBC}, // blink bit from textcolor, background kept
        {0, 16 + 4, 0, 0x04},  // bits 4-6 of the colour are ignored
        {7, 7, 15, 0x77},
        {0, 7, -1, 0x77},            // only the low bits count, for any int
        {0, 7, -2147483604, 0x47},
        {0, 7, 2147483647, 0x77},
    };
    for (const auto& c : cases) {
        Screen s;
        s.textbackground(c.bg_first);
        s.textcolor(c.fg);
        s.textbackground(c.bg);
        EXPECT_EQ(s.attr(), c.want) << "fg " << c.fg << " bg " << c.bg;
    }
    Screen s;
    s.textcolor(0x8F);
    s.textbackground(2);
    EXPECT_EQ(s.attr(), 0xAF) << "textbackground keeps the blink bit";
}

TEST(Cursor, GotoxyOutOfRangeDoesNothing) {
    Screen s;
    s.gotoxy(10, 5);
    // One bad coordinate drops the move whole, with no clamping: (81, 5) must leave column 10, not
    // go to column 80.
    for (auto [x, y] : {std::pair{0, 5}, {81, 5}, {10, 0}, {10, 26}, {-1, -1}, {100, 100}}) {
        s.gotoxy(x, y);
        EXPECT_EQ(s.wherex(), 10);
        EXPECT_EQ(s.wherey(), 5);
    }
    // The far corner is still in range, so both limits are inclusive.
    s.gotoxy(80, 25);
    EXPECT_EQ(s.wherex(), 80);
    EXPECT_EQ(s.wherey(), 25);
}

TEST(Cursor, ClrscrFillsWithCurrentAttributeAndGoesHome) {
    Screen s;
    s.gotoxy(40, 12);
    s.textcolor(14);
    s.textbackground(1);
    s.clrscr();
    EXPECT_EQ(s.wherex(), 1);
    EXPECT_EQ(s.wherey(), 1);
    // Background 1 in the high half and colour 14 in the low half make 0x1E. Checking both corners
    // shows that the fill does not start at the old cursor position.
    EXPECT_EQ(s.cell(80, 25), (con::Cell{' ', 0x1E}));
    EXPECT_EQ(s.cell(1, 1), (con::Cell{' ', 0x1E}));
}

TEST(ConsoleWrite, ControlBytes) {
    Screen s;
    s.gotoxy(5, 3);
    cw(s, "ab\a");
    EXPECT_EQ(s.take_bells(), 1);
    EXPECT_EQ(s.wherex(), 7) << "the bell leaves the cursor";
    // Six backspaces lead from column 7 to column 1; the other two show that the cursor stays
    // there and does not climb to the row above.
    cw(s, "\b\b\b\b\b\b\b\b");
    EXPECT_EQ(s.wherex(), 1) << "backspace stops at column 1";
    EXPECT_EQ(s.cell(5, 3).ch, 'a') << "backspace erases nothing";
    s.gotoxy(5, 3);
    cw(s, "\n");
    EXPECT_EQ(s.wherex(), 5) << "a lone line feed keeps the column";
    EXPECT_EQ(s.wherey(), 4);
    cw(s, "\n\r");
    EXPECT_EQ(s.wherex(), 1);
    EXPECT_EQ(s.wherey(), 5);
    s.textcolor(12);
    // The length must be given: built from the literal alone, the string would end at the NUL and
    // be empty.
    cw(s, std::string("\0\t", 2));
    EXPECT_EQ(s.cell(1, 5), (con::Cell{0, 0x0C})) << "NUL is stored";
    EXPECT_EQ(s.cell(2, 5), (con::Cell{9, 0x0C})) << "tabs are not expanded";
    EXPECT_EQ(s.wherex(), 3);
}

TEST(ConsoleWrite, EveryByteButTheFourControlsIsStored) {
    for (int b = 0; b < 256; ++b) {
        Screen s;
        s.textcolor(0x8B);
        // From the last cell a stored byte wraps and scrolls at once, so it is looked for on row
        // 24, not on row 25.
        s.gotoxy(80, 25);
        s.cwrite(static_cast<std::uint8_t>(b));
        if (b == 7 || b == 8 || b == 10 || b == 13) {
            // A new screen holds only blanks (32), so a cell equal to one of these four codes
            // could only come from this write.
            for (int y = 1; y <= 25; ++y)
                for (int x = 1; x <= 80; ++x)
                    ASSERT_NE(s.cell(x, y).ch, b) << "byte " << b << " acts, it is not stored";
            continue;
        }
        EXPECT_EQ(s.cell(80, 24), (con::Cell{static_cast<std::uint8_t>(b), 0x8B})) << "byte " << b;
        EXPECT_EQ(s.wherex(), 1) << "byte " << b << " wraps after column 80";
        EXPECT_EQ(s.take_scrolls(), 1) << "byte " << b << " scrolls past row 25";
    }
}

TEST(ConsoleWrite, WrapsAfterColumn80WithoutScrollingOnRow24) {
    Screen s;
    s.textcolor(2);
    s.gotoxy(1, 24);
    cw(s, std::string(80, 'x'));
    EXPECT_EQ(s.wherex(), 1);
    EXPECT_EQ(s.wherey(), 25);
    EXPECT_EQ(s.take_scrolls(), 0);
    EXPECT_EQ(row_text(s, 24), std::string(80, 'x'));
    EXPECT_EQ(s.cell(80, 24).attr, 0x02);
}

TEST(ConsoleWrite, Row25ScrollsAtOnceWithCurrentAttribute) {
    Screen s;
    s.gotoxy(1, 1);
    cw(s, "top");
    s.gotoxy(1, 2);
    cw(s, "second");
    s.textcolor(14);
    s.textbackground(4);
    s.gotoxy(1, 25);
    // The 80th character itself causes the scroll, without waiting for an 81st: the z's move up to
    // row 24 and "second" from row 2 to row 1.
    cw(s, std::string(80, 'z'));
    EXPECT_EQ(s.take_scrolls(), 1);
    EXPECT_EQ(s.wherex(), 1);
    EXPECT_EQ(s.wherey(), 25);
    EXPECT_EQ(row_text(s, 1).substr(0, 6), "second") << "row 1 scrolled away";
    EXPECT_EQ(row_text(s, 24), std::string(80, 'z'));
    EXPECT_EQ(s.cell(1, 25), (con::Cell{' ', 0x4E})) << "new row in the current attribute";
    cw(s, "\n");
    EXPECT_EQ(s.take_scrolls(), 1) << "a line feed on row 25 scrolls";
    EXPECT_EQ(s.wherey(), 25);
}

TEST(PlainOutput, TakesTheCellsColours) {
    Screen s;
    s.textcolor(14);
    s.textbackground(0);
    s.clrscr();
    s.textcolor(3);  // the current attribute does not colour plain output
    pw(s, "hi\n");
    EXPECT_EQ(s.cell(1, 1), (con::Cell{'h', 0x0E}));
    EXPECT_EQ(s.cell(2, 1), (con::Cell{'i', 0x0E}));
    EXPECT_EQ(s.wherex(), 1) << "a plain line feed is CR LF";
    EXPECT_EQ(s.wherey(), 2);

    // Over cells of other colours, each character takes its cell's colour.
    s.gotoxy(1, 5);
    s.textcolor(12);
    cw(s, "ab");
    s.gotoxy(1, 5);
    // Columns 1 and 2 were coloured 0x0C by the console write just before, while column 3 still
    // has 0x0E from the clrscr.
    pw(s, "XYZ");
    EXPECT_EQ(s.cell(1, 5), (con::Cell{'X', 0x0C}));
    EXPECT_EQ(s.cell(3, 5), (con::Cell{'Z', 0x0E}));
    pw(s, "\a");
    EXPECT_EQ(s.take_bells(), 1);
}

TEST(PlainOutput, WrapsAndScrollsWithTheAttributeUnderTheCursor) {
    Screen s;
    s.textbackground(1);
    s.clrscr();
    s.gotoxy(1, 25);
    s.textcolor(12);
    s.textbackground(0);
    cw(s, "r");  // the cell under the cursor after the carriage return: 0x0C
    s.textcolor(14);
    s.textbackground(2);  // the current attribute, 0x2E, is not the one the new rows take
    s.gotoxy(78, 25);
    // a, b and c fill columns 78 to 80, then the wrap scrolls and d lands on the new row. Three
    // attributes compete for that row: 0x17 from clrscr, 0x2E current and 0x0C under the cursor at
    // column 1, so a wrong choice shows.
    pw(s, "abcd");
    EXPECT_EQ(s.take_scrolls(), 1) << "output wraps after column 80";
    EXPECT_EQ(s.cell(80, 24).ch, 'c');
    EXPECT_EQ(s.cell(1, 25).ch, 'd');
    EXPECT_EQ(s.cell(2, 25).attr, 0x0C) << "the new row takes the attribute of the cell under the cursor";
    s.gotoxy(10, 25);
    pw(s, "\n");
    EXPECT_EQ(s.take_scrolls(), 1);
    EXPECT_EQ(s.wherex(), 1);
    EXPECT_EQ(s.cell(40, 25).attr, 0x0C) << "so does a line feed's";
}

TEST(Scroll, TotalCountsEveryRowAndTakeResets) {
    Screen s;
    s.gotoxy(1, 25);
    cw(s, "\n\n\n");
    // The total is read before and after the takes, to show that taking resets only the pending
    // count.
    EXPECT_EQ(s.scroll_total(), 3);
    EXPECT_EQ(s.take_scrolls(), 3);
    EXPECT_EQ(s.take_scrolls(), 0);
    EXPECT_EQ(s.scroll_total(), 3);
}

// Console write of a whole text does what console write of each of its bytes does: runs
// that end at a control byte, at column 80 and on row 25, from anywhere on the screen.
TEST(ConsoleWrite, WholeTextAsEachByte) {
    // The fixed seed gives the same 400 texts on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The 79 x's typed from column 1 stop just short of a wrap, while 83 y's wrap from any column.
    const std::string pieces[] = {"a", "Add    Phone", "\a", "\b", "\n", "\r", "\n\r", "\x1a", std::string(1, '\0'),
                                  "\xC9\xCD\xBB", std::string(79, 'x'), std::string(83, 'y'), "\t\x1b\x0b\x0c"};
    for (int round = 0; round < 400; ++round) {
        Screen each, whole;
        for (Screen* s : {&each, &whole}) {
            s->textbackground(round % 8);
            s->clrscr();
        }
        std::string text;
        // The loop runs down to and including 0, so a text has 1 to 12 pieces and is never without
        // one.
        for (int k = static_cast<int>(rng() % 12); k >= 0; --k) text += pieces[rng() % std::size(pieces)];
        // Every third round starts on the bottom row, where a wrap or line feed scrolls.
        const int x = 1 + static_cast<int>(rng() % 80), y = round % 3 == 0 ? 25 : 1 + static_cast<int>(rng() % 25);
        const int colour = static_cast<int>(rng() % 256);
        for (Screen* s : {&each, &whole}) {
            s->gotoxy(x, y);
            s->textcolor(colour);
        }
        cw(each, text);
        whole.cwrite_text(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        ASSERT_TRUE(each.frame() == whole.frame()) << "text of " << text.size() << " bytes from " << x << "," << y;
        // Scrolls and bells are compared as counts as well, since a bell changes no cell and a
        // scroll of blank rows can look like none.
        EXPECT_EQ(each.take_scrolls(), whole.take_scrolls());
        EXPECT_EQ(each.take_bells(), whole.take_bells());
        EXPECT_EQ(each.scroll_total(), whole.scroll_total());
    }
}
