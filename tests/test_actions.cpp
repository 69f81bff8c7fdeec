// Tests of the three directory actions on a scripted console: Add's prompts, echo and
// confirmation, Find's answers, View's pages and pauses, each action's error line, ended
// input, code page 437 text, over-long input, and appends that fail part-way.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace {

using support::attrs_are;
using support::cells;
using oracle::entry;
using support::line;
using oracle::record;
using support::shown;
using support::StoreTest;
using support::text;

constexpr int frame_grey = 0x08;  // the frame's dark grey on black

// ---- Add ----

class AddScreen : public StoreTest {};

TEST_F(AddScreen, PromptsAtRows7To9AndEchoInTheFramesGrey) {
    add("Ann", "555", "Main St");

    // At the first key of each line, its prompt stands and the cursor waits behind it.
    const std::size_t first_key[3] = {0, 4, 8};  // "Ann\n" and "555\n" are four keys each
    const char* prompts[3] = {"Enter Name  - ", "Enter Phone - ", "Enter Adres - "};
    for (int i = 0; i < 3; ++i) {
        const con::Frame& f = term.frames[first_key[i]];
        EXPECT_EQ(text(f, 7 + i, 20, 14), prompts[i]);
        EXPECT_TRUE(attrs_are(f, 7 + i, 20, 14, 0x03));
        EXPECT_EQ(f.cx + 1, 34);
        EXPECT_EQ(f.cy + 1, 7 + i);
        if (i < 2) {
            EXPECT_EQ(text(f, 8 + i, 20, 14), std::string(14, ' ')) << "next prompt too early";
        }
    }

    // At the last Enter, the three lines typed behind their prompts.
    const con::Frame& f = term.frames.back();
    const char* typed[3] = {"Ann", "555", "Main St"};
    for (int i = 0; i < 3; ++i) {
        const int n = static_cast<int>(std::strlen(typed[i]));
        EXPECT_EQ(text(f, 7 + i, 34, n + 1), std::string(typed[i]) + " ");
        EXPECT_TRUE(attrs_are(f, 7 + i, 34, n, frame_grey));
    }
}

struct Confirm {
    const char* label;
    friend void PrintTo(const Confirm& c, std::ostream* os) { *os << c.label; }
    std::string name, tele, adre;
};

class Confirmation : public StoreTest, public ::testing::WithParamInterface<Confirm> {};

// Red labels and yellow values on black from column 3 of row 23 (an empty value leaves two
// blanks), running on into row 24 when long, never scrolling; the cursor behind the line.
TEST_P(Confirmation, RedLabelsYellowValuesFromRow23) {
    const Confirm& c = GetParam();
    add(c.name, c.tele, c.adre);

    const std::pair<std::string, int> parts[] = {
        {"Added ", 0x04},     {c.name + " ", 0x0E}, {"phone number ", 0x04},
        {c.tele + " ", 0x0E}, {"Addres ", 0x04},    {c.adre, 0x0E},
    };
    int x = 3, y = 23;
    for (const auto& [s, a] : parts) {
        for (char ch : s) {
            const con::Cell& cell = con::screen().cell(x, y);
            EXPECT_EQ(cell.ch, static_cast<std::uint8_t>(ch)) << "at " << x << "," << y;
            EXPECT_EQ(cell.attr, a) << "at " << x << "," << y;
            if (++x > con::cols) x = 1, ++y;
        }
    }
    EXPECT_LE(y, 24);
    EXPECT_EQ(con::screen().wherex(), x) << "the cursor stands behind the line";
    EXPECT_EQ(con::screen().wherey(), y);
    EXPECT_EQ(con::screen().scroll_total(), 0);
    // Behind the line the frame is as painted.
    const con::Cell& after = con::screen().cell(x, y);
    EXPECT_EQ(after.ch, y == 23 ? ' ' : 0xC4);
    EXPECT_EQ(after.attr, frame_grey);
    EXPECT_EQ(con::screen().cell(80, 24).ch, 0xD9);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Confirmation,
    ::testing::Values(Confirm{"Short", "Ann", "555-123", "1 Main St"},
                      Confirm{"EmptyName", "", "555", "Main St"},
                      Confirm{"AllEmpty", "", "", ""},
                      Confirm{"LongestWrapsOntoRow24", std::string(14, 'N'), std::string(11, '7'),
                              std::string(38, 'a') + "z"}),
    [](const auto& test) { return std::string(test.param.label); });

// Input ends (Ctrl-Z) somewhere in Add: whatever the buffer holds, nothing is appended.
struct Ended {
    const char* label;
    friend void PrintTo(const Ended& c, std::ostream* os) { *os << c.label; }
    std::string typed;  // the keys of this Add
    int row;            // where the message stands
    bool ended_before;  // input already ended by an earlier Add of this run
};

class AddEndedInput : public StoreTest, public ::testing::WithParamInterface<Ended> {};

TEST_P(AddEndedInput, AppendsNothingAndSaysSo) {
    const Ended& e = GetParam();
    write_file(entry("Old", "111", "Old St"));
    const std::string before = read_file();
    const std::string old = record("Old", "111", "Old St");
    std::memcpy(&lud, old.data(), sizeof lud);  // the buffer holds an entry already

    if (e.ended_before) {
        run(add_user, "\x1a");
        char probe[2];
        ASSERT_EQ(con::gets(probe, sizeof probe), nullptr) << "input has ended";
    }
    const int bells_before = bells_rung();
    run(add_user, e.typed);

    EXPECT_EQ(read_file(), before);
    EXPECT_EQ(text(e.row, 1, 31), "Input has Ended, Nothing Added!");
    EXPECT_TRUE(attrs_are(e.row, 1, 31, frame_grey));
    EXPECT_EQ(bells_rung() - bells_before, 1);
    EXPECT_EQ(text(23, 3, 6), "      ") << "no confirmation";
}

INSTANTIATE_TEST_SUITE_P(
    Where, AddEndedInput,
    ::testing::Values(Ended{"AtTheName", "\x1a", 10, false}, Ended{"AtThePhone", "Ann\n\x1a", 10, false},
                      Ended{"AtTheAddress", "Ann\n555\n\x1a", 11, false},
                      Ended{"InAnEarlierAdd", "", 10, true}),
    [](const auto& test) { return std::string(test.param.label); });

// ---- Find ----

class FindScreen : public StoreTest {};

TEST_F(FindScreen, FoundEntryRowsAndColours) {
    write_file(entry("Ann", "555-123", "1 Main St"));
    run(find_user, "Ann\nx");

    const con::Frame& f = term.frames.back();  // at the last wait
    EXPECT_EQ(text(f, 1, 1, 22), "Name for Seeking: Ann ");
    EXPECT_TRUE(attrs_are(f, 1, 1, 80, 0x0F));
    EXPECT_EQ(line(f, 2), "");
    EXPECT_EQ(line(f, 3), "");
    EXPECT_EQ(line(f, 4), "User Found:");
    EXPECT_TRUE(attrs_are(f, 4, 1, 11, 0x0F)) << "plain output keeps the white";
    EXPECT_EQ(line(f, 5), "");
    const char* rows[3] = {"Name  : Ann", "Phone : 555-123", "Adres : 1 Main St"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(line(f, 6 + i), rows[i]);
        EXPECT_TRUE(attrs_are(f, 6 + i, 1, static_cast<int>(std::strlen(rows[i])), 0x03));
    }
    for (int y = 9; y <= 12; ++y) EXPECT_EQ(line(f, y), "");
    EXPECT_EQ(line(f, 13), "Press any key to continue...");
    EXPECT_TRUE(attrs_are(f, 13, 1, 28, 0x0F));
    EXPECT_EQ(f.cy + 1, 14);
    EXPECT_EQ(term.bells.back(), 0);

    // After the key: the frame painted back, the file closed.
    EXPECT_EQ(con::screen().cell(1, 2).ch, 0xDA);
    EXPECT_EQ(line(1), "");
    EXPECT_FALSE(kovecz.is_open());
}

TEST_F(FindScreen, NotFoundInLightCyanWithTheBell) {
    write_file(entry("Ann", "555", "Main St"));
    run(find_user, "Bob\nx");

    const con::Frame& f = term.frames.back();
    EXPECT_EQ(line(f, 1), "Name for Seeking: Bob");
    EXPECT_EQ(line(f, 2), "Name not Found in Base!");
    EXPECT_TRUE(attrs_are(f, 2, 1, 23, 0x0B));
    for (int y = 3; y <= 6; ++y) EXPECT_EQ(line(f, y), "");
    EXPECT_EQ(line(f, 7), "Press any key to continue...");
    EXPECT_EQ(term.bells.back(), 1);
}

struct Search {
    const char* label;
    friend void PrintTo(const Search& c, std::ostream* os) { *os << c.label; }
    std::string name;
    std::optional<std::string> phone;  // of the entry shown; nullopt: not found
};

class FindMatch : public StoreTest, public ::testing::WithParamInterface<Search> {};

TEST_P(FindMatch, FirstEntryWithExactlyThatName) {
    std::string tail = record("Bob", "777", "Tail St");
    std::memcpy(tail.data(), "Bob\0ander\0\0\0\0\0\0", 15);  // an old file's leftover tail
    write_file(entry("Ann", "111", "First St") + entry("Ann ", "222", "Spaced St") + tail + "\r\n" +
               entry("Ann", "333", "Second St") + entry("", "444", "Nameless St") + entry("", "555", "Other St") +
               entry("Zed", "999", "Last St"));
    EXPECT_EQ(find(GetParam().name), GetParam().phone);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FindMatch,
    ::testing::Values(Search{"FirstOfTwoEqual", "Ann", "111"}, Search{"OtherCase", "ann", std::nullopt},
                      Search{"TrailingSpaceCounts", "Ann ", "222"},
                      Search{"TrailingSpaceMisses", "Zed ", std::nullopt}, Search{"Prefix", "An", std::nullopt},
                      Search{"TailBehindTerminatorIgnored", "Bob", "777"},
                      Search{"TailIsNotTheName", "Bobander", std::nullopt},
                      Search{"EmptyFindsFirstEmpty", "", "444"}, Search{"LastEntry", "Zed", "999"},
                      Search{"None", "Nobody", std::nullopt}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(FindScreen, NoMatchReadsTheWholeFile) {
    write_file(entry("Ann", "111", "A") + entry("Zed", "999", "Z"));
    EXPECT_EQ(find("Nobody"), std::nullopt);
    EXPECT_STREQ(lud.name, "Zed");
}

TEST_F(FindScreen, EmptyFileFindsNothing) {
    write_file("");
    EXPECT_EQ(find(""), std::nullopt);
}

// Ended input searches for nothing, not even an empty name. Input that ended at this
// prompt moved to the next row; input that had ended before leaves the cursor behind it.
class FindEndedInput : public StoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FindEndedInput, ReportsNotFound) {
    const bool ended_before = GetParam();
    write_file(entry("", "444", "Nameless St"));
    int bells_before = 0;
    if (ended_before) {
        run(add_user, "\x1a");
        bells_before = bells_rung();
        run(find_user, "x");
    } else {
        run(find_user, "\x1ax");
    }
    const con::Frame& f = term.frames.back();
    if (ended_before) {
        EXPECT_EQ(line(f, 1), "Name for Seeking: Name not Found in Base!");
    } else {
        EXPECT_EQ(line(f, 2), "Name not Found in Base!");
    }
    EXPECT_EQ(bells_rung() - bells_before, 1);
    EXPECT_EQ(read_file(), entry("", "444", "Nameless St"));
}

INSTANTIATE_TEST_SUITE_P(When, FindEndedInput, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "EndedBefore" : "CtrlZAtThePrompt"; });

// ---- View ----

class ViewScreen : public StoreTest {};

TEST_F(ViewScreen, EachEntryIsOneRowOf67CellsInCyan) {
    std::string tail = record("Bob", "222", "Side St");
    std::memcpy(tail.data(), "Bob\0ander\0\0\0\0\0\0", 15);
    write_file(entry("Ann", "111", "Main St") + tail + "\r\n");
    run(read_baza, "x");

    const con::Frame& f = term.frames.back();
    EXPECT_EQ(text(f, 1), std::string(29, ' ') + "Phones in DataBase:" + std::string(32, ' '));
    EXPECT_TRUE(attrs_are(f, 1, 30, 19, 0x0F));
    EXPECT_EQ(cells(f, 2, 1, 67), record("Ann", "111", "Main St"));
    EXPECT_TRUE(attrs_are(f, 2, 1, 67, 0x03));
    EXPECT_EQ(cells(f, 3, 1, 67), tail);
    EXPECT_EQ(line(f, 3), "Bob ander      222         Side St");
    EXPECT_EQ(f.cx + 1, 1);
    EXPECT_EQ(f.cy + 1, 4);
    EXPECT_EQ(term.key_reads, 1);

    EXPECT_EQ(con::screen().cell(1, 2).ch, 0xDA) << "frame painted back";
    EXPECT_FALSE(kovecz.is_open());
}

// Control and high bytes in a record are cells like any other; only the bell rings.
TEST_F(ViewScreen, OddBytesShowAsCells) {
    std::string odd = record("\x01\x1b[2J\x7f\xff", "\x1b]0;x", "tail\a");
    write_file(entry("Ann", "111", "Main St") + odd + "\r\n");
    run(read_baza, "x");
    const con::Frame& f = term.frames.back();
    EXPECT_EQ(cells(f, 3, 1, 66), odd.substr(0, 31) + odd.substr(32));  // all but the bell
    EXPECT_EQ(term.bells.back(), 1);
    EXPECT_EQ(f.cy + 1, 4);
}

TEST_F(ViewScreen, EmptyFileShowsOnlyTheTitle) {
    write_file("");
    run(read_baza, "x");
    ASSERT_EQ(term.frames.size(), 1u);
    const con::Frame& f = term.frames[0];
    EXPECT_EQ(line(f, 1), std::string(29, ' ') + "Phones in DataBase:");
    for (int y = 2; y <= con::rows; ++y) EXPECT_EQ(line(f, y), "") << "row " << y;
    EXPECT_EQ(f.cy + 1, 2);
    EXPECT_EQ(term.key_reads, 1);
}

std::string numbered(int k) {
    const std::string name = (k < 10 ? "Entry0" : "Entry") + std::to_string(k);
    return entry(name, std::to_string(1000 + k), "Street " + std::to_string(k));
}

std::string numbered_file(int n) {
    std::string s;
    for (int k = 1; k <= n; ++k) s += numbered(k);
    return s;
}

TEST_F(ViewScreen, PauseAfter22LinesWaitsForTwoKeys) {
    write_file(numbered_file(22));
    run(read_baza, "xyz");
    ASSERT_EQ(term.frames.size(), 3u);

    // The pause: all 22 rows, the prompt below them, nothing scrolled.
    const con::Frame& pause = term.frames[0];
    EXPECT_EQ(line(pause, 1), std::string(29, ' ') + "Phones in DataBase:");
    for (int k = 1; k <= 22; ++k) EXPECT_EQ(cells(pause, k + 1, 1, 67), numbered(k).substr(0, 67));
    EXPECT_EQ(line(pause, 24), "Press any key to continue...");
    EXPECT_EQ(pause.cy + 1, 25);
    // One ordinary key is not enough.
    EXPECT_EQ(term.frames[1], pause);

    // Then the held line feed scrolls everything up one row before the last wait.
    const con::Frame& last = term.frames[2];
    for (int k = 1; k <= 22; ++k) EXPECT_EQ(cells(last, k, 1, 67), numbered(k).substr(0, 67));
    EXPECT_EQ(line(last, 23), "Press any key to continue...");
    EXPECT_EQ(line(last, 24), "");
    EXPECT_EQ(line(last, 25), "");
    EXPECT_EQ(con::screen().scroll_total(), 1);
}

TEST_F(ViewScreen, AfterThePauseEachLineScrolls) {
    write_file(numbered_file(23));
    run(read_baza, "xyz");
    const con::Frame& last = term.frames.back();
    for (int k = 2; k <= 22; ++k) EXPECT_EQ(cells(last, k - 1, 1, 67), numbered(k).substr(0, 67));
    EXPECT_EQ(line(last, 22), "Press any key to continue...");
    EXPECT_EQ(line(last, 23), "");
    EXPECT_EQ(cells(last, 24, 1, 67), numbered(23).substr(0, 67));
    EXPECT_EQ(last.cy + 1, 25);
}

struct Pages {
    friend void PrintTo(const Pages& c, std::ostream* os) { *os << c.entries << " entries"; }
    int entries;
    int keys;     // taken from the pauses and the last wait
    int scrolls;  // rows scrolled over the whole listing
};

class ViewPages : public StoreTest, public ::testing::WithParamInterface<Pages> {};

TEST_P(ViewPages, KeysTakenAndRowsScrolled) {
    const Pages& p = GetParam();
    write_file(numbered_file(p.entries));
    run(read_baza, std::string(static_cast<std::size_t>(p.keys), 'k'));
    EXPECT_EQ(term.key_reads, p.keys);
    EXPECT_EQ(con::screen().scroll_total(), p.scrolls);
}

INSTANTIATE_TEST_SUITE_P(Counts, ViewPages,
                         ::testing::Values(Pages{1, 1, 0}, Pages{21, 1, 0}, Pages{22, 3, 1}, Pages{23, 3, 2},
                                           Pages{43, 3, 22}, Pages{44, 5, 25}),
                         [](const auto& test) { return std::to_string(test.param.entries) + "Entries"; });

// ---- Errors opening the file, through the menu ----

struct OpenError {
    const char* label;
    friend void PrintTo(const OpenError& c, std::ostream* os) { *os << c.label; }
    int downs;         // Down presses from Exit to the item
    bool (*make)();    // what stands at karvex.dat
    const char* line;  // the error line
};

class OpenErrors : public StoreTest, public ::testing::WithParamInterface<OpenError> {};

// The message starts at column 1 of the row below the highlight, in the colours there.
TEST_P(OpenErrors, LineBelowTheHighlightWithTheBell) {
    const OpenError& e = GetParam();
    ASSERT_TRUE(e.make());
    const int poz = 1 + e.downs;
    for (int i = 0; i < e.downs; ++i) term.keys({0, 80});
    run_main({13});

    const int n = static_cast<int>(std::strlen(e.line));
    EXPECT_EQ(text(poz + 10, 1, n + 1), std::string(e.line) + " ");
    EXPECT_TRUE(attrs_are(poz + 10, 1, n, frame_grey));
    EXPECT_EQ(bells_rung(), 1);
    EXPECT_EQ(con::screen().wherey(), poz + 11);
    EXPECT_EQ(con::screen().wherex(), 1);
    // The screen is not repainted: the highlight stands, nothing was asked.
    EXPECT_TRUE(attrs_are(poz + 9, 34, 12, 0x3E));
    EXPECT_NE(text(7, 20, 5), "Enter");
    EXPECT_FALSE(kovecz.is_open());
}

bool nothing() { return true; }
bool directory() { return ::mkdir(dat_file, 0755) == 0; }
bool fifo() { return ::mkfifo(dat_file, 0666) == 0; }

INSTANTIATE_TEST_SUITE_P(
    Actions, OpenErrors,
    ::testing::Values(OpenError{"AddOnADirectory", 1, directory, "Error Creating or Opening File!"},
                      OpenError{"AddOnAFifo", 1, fifo, "Error Creating or Opening File!"},
                      OpenError{"FindWithoutFile", 2, nothing, "Error Opening/Reading File!"},
                      OpenError{"FindOnAFifo", 2, fifo, "Error Opening/Reading File!"},
                      OpenError{"ViewWithoutFile", 3, nothing, "Error Reading/Opening File!"},
                      OpenError{"ViewOnADirectory", 3, directory, "Error Reading/Opening File!"}),
    [](const auto& test) { return std::string(test.param.label); });

// ---- What is typed is what is stored ----

class TypedText : public StoreTest {};

TEST_F(TypedText, CodePage437BytesStoredShownAndFound) {
    add("Ren\x82", "555", "Caf\x82 Rd");
    EXPECT_EQ(read_file(), entry("Ren\x82", "555", "Caf\x82 Rd"));
    EXPECT_EQ(text(23, 3, 42), "Added Ren\x82 phone number 555 Addres Caf\x82 Rd");

    EXPECT_EQ(find("Ren\x82"), "555");
    EXPECT_EQ(line(term.frames.back(), 6), "Name  : Ren\x82");
    EXPECT_EQ(find("Rene"), std::nullopt);

    EXPECT_EQ(view(), std::vector<std::string>{shown(record("Ren\x82", "555", "Caf\x82 Rd"))});
}

struct TooLong {
    const char* label;
    friend void PrintTo(const TooLong& c, std::ostream* os) { *os << c.label; }
    int field;  // 0 name, 1 phone, 2 address
    int cap;    // characters the field holds
};

class OverLongInput : public StoreTest, public ::testing::WithParamInterface<TooLong> {};

// Characters beyond a field are refused with the bell, never echoed, never stored.
TEST_P(OverLongInput, RefusedAtTheKeyboard) {
    const TooLong& t = GetParam();
    std::string typed[3] = {"N", "1", "A"};
    const std::string fits = std::string(static_cast<std::size_t>(t.cap) - 1, 'x') + "y";
    typed[t.field] = fits + "zz";
    add(typed[0], typed[1], typed[2]);

    std::string kept[3] = {"N", "1", "A"};
    kept[t.field] = fits;
    EXPECT_EQ(read_file(), entry(kept[0], kept[1], kept[2]));
    EXPECT_EQ(bells_rung(), 2);
    const con::Frame& f = term.frames.back();
    EXPECT_EQ(text(f, 7 + t.field, 34, t.cap + 2), fits + "  ");
}

INSTANTIATE_TEST_SUITE_P(Fields, OverLongInput,
                         ::testing::Values(TooLong{"Name", 0, 14}, TooLong{"Phone", 1, 11},
                                           TooLong{"Address", 2, 39}),
                         [](const auto& test) { return std::string(test.param.label); });

TEST_F(TypedText, OverLongSearchNameRefused) {
    write_file(entry(std::string(14, 'A'), "555", "Main St"));
    EXPECT_EQ(find(std::string(14, 'A') + "B"), "555");
    EXPECT_EQ(bells_rung(), 1);
    EXPECT_EQ(line(term.frames.back(), 1), "Name for Seeking: " + std::string(14, 'A'));
}

// ---- An append that fails part-way ----

struct BadWrite {
    const char* label;
    friend void PrintTo(const BadWrite& c, std::ostream* os) { *os << c.label; }
    WriteCall write;
};

class AddWriteFailure : public StoreTest, public ::testing::WithParamInterface<BadWrite> {
protected:
    // What Add must show when the entry could not be written whole.
    void expect_refused(const std::string& before) {
        EXPECT_EQ(read_file(), before);
        EXPECT_EQ(text(11, 1, 35), "Error Writing File, Nothing Added! ");
        EXPECT_TRUE(attrs_are(11, 1, 34, frame_grey));
        EXPECT_EQ(bells_rung(), 1);
        EXPECT_EQ(text(23, 3, 6), "      ") << "no confirmation";
    }
};

TEST_P(AddWriteFailure, FileUnchangedAndTheNextAddSucceeds) {
    write_file(entry("Ann", "111", "Main St"));
    const std::string before = read_file();

    kovecz = TextFile(GetParam().write);
    add("Bob", "222", "Side St");
    expect_refused(before);

    kovecz = TextFile();
    fresh_console();
    add("Cy", "333", "Far Rd");
    EXPECT_EQ(read_file(), before + entry("Cy", "333", "Far Rd"));
    EXPECT_EQ(text(23, 3, 9), "Added Cy ");
}

INSTANTIATE_TEST_SUITE_P(
    Injected, AddWriteFailure,
    ::testing::Values(
        BadWrite{"Half", [](OsFile& f, const void* p, std::size_t n) { return f.write(p, n / 2); }},
        BadWrite{"AllButTheLastByte", [](OsFile& f, const void* p, std::size_t n) { return f.write(p, n - 1); }},
        BadWrite{"OneByte", [](OsFile& f, const void* p, std::size_t) { return f.write(p, 1); }},
        BadWrite{"NoSpace", [](OsFile&, const void*, std::size_t) -> std::ptrdiff_t { return -1; }}),
    [](const auto& test) { return std::string(test.param.label); });

// A real file size limit 30 bytes above the file's size, in a child process so the limit
// stays there.
class AddSizeLimitDeathTest : public StoreTest {
protected:
    // In the child: one Add against the limit, one with the limit lifted again; what went
    // wrong, or nothing.
    std::string add_under_limit(const std::string& before) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit tight = old;
        tight.rlim_cur = before.size() + 30;
        if (::setrlimit(RLIMIT_FSIZE, &tight) != 0) return "setrlimit failed";

        std::string wrong;
        term.type("Bob\n222\nSide St\n");
        add_user();
        if (read_file() != before) wrong += "file changed; ";
        if (text(11, 1, 34) != "Error Writing File, Nothing Added!") wrong += "no error line; ";
        if (bells_rung() != 1) wrong += "no bell; ";
        if (text(23, 3, 6) != "      ") wrong += "confirmation shown; ";

        ::setrlimit(RLIMIT_FSIZE, &old);
        fresh_console();
        term.type("Cy\n333\nFar Rd\n");
        add_user();
        if (text(23, 3, 9) != "Added Cy ") wrong += "second add not confirmed; ";
        return wrong;
    }
};

TEST_F(AddSizeLimitDeathTest, FileUnchangedAndTheNextAddSucceeds) {
    write_file(entry("Ann", "111", "Main St"));
    const std::string before = read_file();
    EXPECT_EXIT(
        {
            const std::string wrong = add_under_limit(before);
            std::fputs(wrong.c_str(), stderr);
            std::_Exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(read_file(), before + entry("Cy", "333", "Far Rd"));
}

} // namespace
