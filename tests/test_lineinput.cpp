// Keys, pauses and line input of the console on the scripted backend: echo, Backspace,
// the buffer's limit, the end of input, Ctrl-C, and the picture shown before each wait.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conio.h"
#include "keys.h"
#include "scripted.h"

namespace {

struct Console : ::testing::Test {
    con::Scripted term;
    void SetUp() override { con::attach(term); }
    std::string row(int y, int from = 1, int to = 80) {
        std::string s;
        for (int x = from; x <= to; ++x) s += static_cast<char>(con::screen().cell(x, y).ch);
        return s;
    }
    int bells() {
        con::present();
        int n = 0;
        for (int b : term.bells) n += b;
        return n;
    }
};

} // namespace

TEST_F(Console, GetsEchoesAndEndsTheLineAtColumnOne) {
    con::textcolor(14);
    con::clrscr();
    con::gotoxy(10, 4);
    term.type("Ann\n");
    char buf[15];
    ASSERT_EQ(con::gets(buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "Ann");
    EXPECT_EQ(row(4, 10, 12), "Ann");
    EXPECT_EQ(con::screen().cell(10, 4).attr, 0x0E) << "the echo takes the cells' colours";
    EXPECT_EQ(con::screen().wherex(), 1);
    EXPECT_EQ(con::screen().wherey(), 5);
    EXPECT_EQ(term.frames.size(), 4u) << "the picture is shown before every key";
}

TEST_F(Console, BackspaceEditsWhatIsStoredAndShown) {
    con::gotoxy(5, 2);
    term.type("Alx");
    term.keys({8, 8});
    term.type("ex\n");
    char buf[15];
    con::gets(buf, sizeof buf);
    EXPECT_STREQ(buf, "Aex");
    EXPECT_EQ(row(2, 5, 9), "Aex  ");
    term.keys({8, 8, 'b', 13});  // Backspace on an empty line does nothing
    con::gotoxy(5, 3);
    con::gets(buf, sizeof buf);
    EXPECT_STREQ(buf, "b");
    EXPECT_EQ(row(3, 4, 6), " b ");
}

TEST_F(Console, BackspaceFollowsAnEchoThatWrappedAndScrolled) {
    con::gotoxy(78, 25);
    term.type("abcd");  // the screen scrolls after c; d stands on the new row 25
    term.keys({8, 8, 'X'});
    char buf[15];
    term.key(13);
    con::gets(buf, sizeof buf);
    EXPECT_STREQ(buf, "abX");
    // Enter scrolled once more.
    EXPECT_EQ(row(23, 78, 80), "abX");
    EXPECT_EQ(row(24, 1, 2), "  ");
    EXPECT_EQ(con::screen().scroll_total(), 2);
}

TEST_F(Console, InputBeyondTheBufferIsRefusedWithTheBell) {
    term.type("0123456789ABCDEFG\n");  // 17 characters for 14 places
    char buf[15];
    std::memset(buf, 'Q', sizeof buf);
    con::gets(buf, sizeof buf);
    EXPECT_STREQ(buf, "0123456789ABCD");
    EXPECT_EQ(row(1, 1, 17), "0123456789ABCD   ") << "what is shown is what is stored";
    EXPECT_EQ(bells(), 3);
}

TEST_F(Console, ControlAndExtendedKeysAreNotStored) {
    term.keys({'a', 0, 72, 9, 27, con::key_refused, 'b', 13});
    char buf[15];
    con::gets(buf, sizeof buf);
    EXPECT_STREQ(buf, "ab") << "the scan code 72 is no H";
    EXPECT_EQ(bells(), 3) << "tab, Esc and the refused character ring";
}

TEST_F(Console, CodePageBytesAreStoredAsTyped) {
    term.keys({0x82, 0xE1, 0xFF, 127, 13});
    char buf[15];
    con::gets(buf, sizeof buf);
    EXPECT_STREQ(buf, "\x82\xE1\xFF\x7F");
}

TEST_F(Console, CtrlZEndsInputForTheRestOfTheRun) {
    term.keys({'x', 'y', 26, 'z', 13});
    char buf[15] = "kept";
    EXPECT_EQ(con::gets(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "kept");
    std::size_t keys_left = term.pending();
    EXPECT_EQ(con::gets(buf, sizeof buf), nullptr) << "later reads return at once";
    EXPECT_EQ(term.pending(), keys_left) << "without taking keys";
    EXPECT_STREQ(buf, "kept");
    EXPECT_EQ(con::getch(), 'z') << "single keys still come";
    con::getch();
}

// The dropped line's echo is taken back: every cell it covered holds again what it held,
// also where the echo wrapped onto the next row and scrolled the screen.
TEST_F(Console, CtrlZGivesTheCellsBackWhatTheyHeld) {
    struct Start { int x, y; };
    for (Start at : {Start{34, 7}, Start{77, 25}}) {
        SCOPED_TRACE(at.y);
        con::attach(term);
        con::textcolor(8);
        con::clrscr();
        for (int x = 1; x < 80; ++x) {
            con::gotoxy(x, at.y - 1);
            con::putch('a' + x % 26);
            con::gotoxy(x, at.y);
            con::putch('A' + x % 26);
        }
        con::gotoxy(at.x, at.y);
        con::Frame before = con::screen().frame();
        const long scrolled_before = con::screen().scroll_total();
        term.type("Zedekiah");
        term.key(26);
        char buf[15] = {};
        EXPECT_EQ(con::gets(buf, sizeof buf), nullptr);
        const con::Frame& after = con::screen().frame();
        const long scrolled = con::screen().scroll_total() - scrolled_before;
        for (int y = 1; y <= 25 - scrolled; ++y)
            for (int x = 1; x <= 80; ++x)
                EXPECT_EQ(after.at(x - 1, y - 1), before.at(x - 1, y - 1 + static_cast<int>(scrolled)))
                    << "cell " << x << "," << y;
        EXPECT_EQ(con::screen().wherex(), 1) << "the line ends as Enter ends it";
    }
}

// Ctrl-D is no end of input: a stray one would silently disable Add and Find.
TEST_F(Console, CtrlDIsARefusedControlKey) {
    term.keys({'x', 4, 'y', 13});
    char buf[15];
    EXPECT_EQ(con::gets(buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "xy");
    EXPECT_EQ(bells(), 1);
}

TEST_F(Console, CtrlJEndsALineReadAndIsAKeyElsewhere) {
    term.keys({'a', 10, 10});
    char buf[15];
    EXPECT_EQ(con::gets(buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(con::getch(), 10);
}

// A paste fills the field only: up to its first line end and the field's room, the rest
// refused with one bell; nothing in it acts as a key. Typed keys then work as before.
TEST_F(Console, APasteFillsTheFieldOnly) {
    constexpr int pb = con::key_paste_begin, pe = con::key_paste_end;
    struct PasteCase {
        const char* label;
        std::vector<int> keys;
        const char* stored;
        int bells;
    };
    const std::vector<PasteCase> cases = {
        {"fits", {pb, 'A', 'n', 'n', pe, 13}, "Ann", 0},
        {"too long", {pb, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', pe, 13},
         "0123456789ABCD", 1},
        {"lines", {pb, 'A', 'n', 13, 10, '5', '5', 13, 'M', 'x', 13, pe, 'n', 13}, "Ann", 1},
        {"keys inside", {pb, 'a', 3, 26, 8, 0, 72, pe, 'b', 13}, "ab", 1},
        {"refused inside", {pb, 'a', con::key_refused, con::key_refused, pe, 13}, "a", 1},
        {"after typing", {'x', 8, 'y', pb, 'z', pe, 8, 'w', 13}, "yw", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        con::attach(term);
        term.bells.clear();
        for (int k : c.keys) term.key(k);
        char buf[15];
        ASSERT_EQ(con::gets(buf, sizeof buf), buf);
        EXPECT_STREQ(buf, c.stored);
        EXPECT_EQ(row(1, 1, 14), (c.stored + std::string(14 - std::strlen(c.stored), ' ')));
        EXPECT_EQ(bells(), c.bells);
        EXPECT_EQ(term.pending(), 0u);
    }
}

// At the menu or a wait a paste is no key at all: it is dropped with one bell.
TEST_F(Console, GetchDropsAPaste) {
    term.keys({con::key_paste_begin, 13, 'H', 13, con::key_paste_end, 'P', con::key_paste_begin,
               con::key_paste_end, 13});
    EXPECT_EQ(con::getch(), 'P');
    EXPECT_EQ(con::getch(), 13);
    EXPECT_EQ(bells(), 1);
}

TEST_F(Console, CtrlCInALineReadInterrupts) {
    term.keys({'a', 3});
    char buf[15];
    EXPECT_THROW(con::gets(buf, sizeof buf), con::Interrupted);
}

TEST_F(Console, GetchGivesCodesAsTheyComeAndRingsForRefused) {
    term.keys({0, 80, 3, con::key_refused, 26, 13});
    EXPECT_EQ(con::getch(), 0);
    EXPECT_EQ(con::getch(), 80);
    EXPECT_EQ(con::getch(), 3) << "Ctrl-C is a key here";
    EXPECT_EQ(con::getch(), 26) << "the refused character is skipped";
    EXPECT_EQ(con::getch(), 13);
    EXPECT_EQ(bells(), 1);
    EXPECT_THROW(con::getch(), con::InputClosed);
}

TEST_F(Console, DelayShowsThePictureAndLeavesKeysQueued) {
    term.keys({'k'});
    con::cprintf("frame");
    con::delay(166);
    EXPECT_EQ(term.delays, (std::vector<unsigned>{166}));
    ASSERT_EQ(term.frames.size(), 1u);
    EXPECT_EQ(term.frames[0].at(4, 0).ch, 'e');
    EXPECT_EQ(term.pending(), 1u);
    EXPECT_EQ(con::getch(), 'k');
}

TEST_F(Console, FormattedWritesAreNotLimitedByABuffer) {
    std::string longer(600, 'w');
    EXPECT_EQ(con::cprintf("%s", longer.c_str()), 600);
    EXPECT_EQ(con::screen().wherey(), 8);
    EXPECT_EQ(con::screen().wherex(), 41);
    EXPECT_EQ(con::printf("%d%%", 50), 3);
    EXPECT_EQ(row(8, 41, 43), "50%");
}
