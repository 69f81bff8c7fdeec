// Keys, pauses and line input of the console on the scripted backend: echo, Backspace,
// the buffer's limit, the end of input, Ctrl-C, and the picture shown before each wait.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

TEST_F(Console, CtrlZOrCtrlDEndsInputForTheRestOfTheRun) {
    for (int end_key : {26, 4}) {
        SCOPED_TRACE(end_key);
        con::attach(term);
        term.keys({'x', 'y', end_key, 'z', 13});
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
