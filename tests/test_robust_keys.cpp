// Keys, terminal reports and pastes met by the real program on a pseudo-terminal: modified
// keys and Ctrl-J do not drive the menu, reports and mouse events never reach a field, a
// pasted text fills one field only, a dropped line leaves no echo, a flood of keys costs a
// few frames, and View of a file without line ends keeps showing and hearing the terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "karvex_pty.h"

namespace {

pty::Options in_dir(const pty::TempDir& dir) {
    pty::Options opt;
    opt.dir = dir.path();
    return opt;
}

// Whether the screen still shows text after the program has had time to act on the keys.
bool still_absent(pty::Karvex& k, std::string_view text, int ms = 300) {
    k.p.pump(ms);
    long end = oracle::now_ms() + ms;
    while (oracle::now_ms() < end) k.p.pump(10);
    return !k.vt.contains(text);
}

struct MenuCase {
    const char* label;
    const char* bytes;  // sent with Add Phone highlighted
    bool moves_to_exit; // else the highlight stays on Add Phone and nothing runs
};

std::ostream& operator<<(std::ostream& os, const MenuCase& c) { return os << c.label; }

const MenuCase menu_cases[] = {
    {"ctrl_j", "\n", false},
    {"alt_h", "\x1bH", false},
    {"alt_h_small", "\x1bh", false},
    {"ctrl_up", "\x1b[1;5A", false},
    {"alt_up", "\x1b[1;3A", false},
    {"alt_up_rxvt", "\x1b\x1b[A", false},
    {"ctrl_up_rxvt", "\x1bOa", false},
    {"ctrl_down", "\x1b[1;5B", false},
    {"osc_reply", "\x1b]11;rgb:0000/0000/0000\x1b\\", false},
    {"dcs_reply", "\x1bP1$r0;1m\x1b\\", false},
    {"x10_mouse_p", "\x1b[M P!", false},
    {"title_report", "\x1b]lPhones\x1b\\", false},
    {"paste_with_line_ends", "\x1b[200~H\r\n\r\x1b[201~", false},
    {"shift_up", "\x1b[1;2A", true},
    {"up", "\x1b[A", true},
};

class MenuKeys : public testing::TestWithParam<MenuCase> {};

// Down (Add Phone), the case's bytes, then Enter: Enter runs the item the bytes left
// highlighted, and the bytes themselves ran nothing.
TEST_P(MenuKeys, MoveOnlyAsThePlainArrowsDo) {
    const MenuCase& c = GetParam();
    pty::TempDir dir;
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.p.send(pty::key_down);
    ASSERT_TRUE(k.p.wait_until([&] { return !k.vt.contains("--->Exit<---"); }, 5000));
    k.p.send(c.bytes);
    ASSERT_TRUE(still_absent(k, "Enter Name  - ")) << "the bytes ran Add Phone";
    ASSERT_FALSE(k.vt.contains("Find   Phone") && !k.vt.contains("Add    Phone")) << "left the menu";
    ASSERT_FALSE(k.p.exited()) << "the bytes ran Exit";
    k.p.send(pty::key_enter);
    if (c.moves_to_exit) {
        ASSERT_TRUE(k.p.wait_exit(5000)) << k.vt.text();
        EXPECT_TRUE(WIFEXITED(k.p.status()) && WEXITSTATUS(k.p.status()) == 0);
    } else {
        ASSERT_TRUE(k.shows("Enter Name  - ")) << k.vt.text();
        EXPECT_TRUE(still_absent(k, "Enter Phone - ")) << "a line end of the bytes came through";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuKeys, testing::ValuesIn(menu_cases),
                         [](const auto& test) { return std::string(test.param.label); });

struct FieldCase {
    const char* label;
    const char* bytes;  // sent at Add's name prompt, then a Z
    const char* shown;  // what the field then shows
};

// The text typed behind the prompt on row y, up to the frame's border.
std::string field(const pty::Karvex& k, int y, std::string_view prompt) {
    std::string r = k.vt.row(y);
    std::size_t at = r.find(prompt);
    if (at == std::string::npos) return "(no prompt) " + r;
    r = r.substr(at + prompt.size());
    std::size_t border = r.find("\u2502");
    if (border != std::string::npos) r.resize(border);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

std::ostream& operator<<(std::ostream& os, const FieldCase& c) { return os << c.label; }

const FieldCase field_cases[] = {
    {"osc_title_bel", "Ab\x1b]0;evil title\x07", "AbZ"},
    {"osc_title_st", "Ab\x1b]0;evil title\x1b\\", "AbZ"},
    {"dcs", "Ab\x1bP1$r0m\x1b\\", "AbZ"},
    {"apc_pm_sos", "A\x1b_x\x1b\\b\x1b^y\x07" "c\x1bXz\x1b\\", "AbcZ"},
    {"x10_mouse", "Ab\x1b[M !!", "AbZ"},
    {"ctrl_d_refused", "Ab\x04", "AbZ"},
    {"paste", "A\x1b[200~nn\x1b[201~", "AnnZ"},
    {"paste_too_long", "\x1b[200~0123456789ABCDEFGHIJ\x1b[201~", "0123456789ABCD"},
};

class FieldBytes : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldBytes, ShowOnlyWhatWasTyped) {
    const FieldCase& c = GetParam();
    pty::TempDir dir;
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    k.p.send(std::string(c.bytes) + "Z");
    ASSERT_TRUE(k.p.wait_until([&] { return k.vt.row(7).find(c.shown) != std::string::npos; }, 3000))
        << k.vt.row(7);
    k.p.pump(100);
    EXPECT_EQ(field(k, 7, "Enter Name  - "), c.shown);
    EXPECT_FALSE(k.vt.contains("Enter Phone - ")) << "the field was left";
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldBytes, testing::ValuesIn(field_cases),
                         [](const auto& test) { return std::string(test.param.label); });

// Keys typed before the program has taken the terminal over pass the line discipline,
// which makes Enter a line feed: they still act as typed (Down, Enter: Add Phone).
TEST(TypedAhead, EnterBeforeTheStartStillChooses) {
    pty::TempDir dir;
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    k.p.send(std::string(pty::key_down) + "\r" + pty::add_keys("Ann", "555", "Main St"));
    ASSERT_TRUE(k.shows("Added Ann phone number 555 Addres Main St")) << k.vt.text();
    EXPECT_EQ(pty::read_file(dir / "karvex.dat"), oracle::entry("Ann", "555", "Main St"));
}

// Three lines pasted at the name prompt: the name takes the first, nothing else happens
// until the user types on; the file gets one entry.
TEST(Paste, OfManyLinesFillsOneFieldOnly) {
    pty::TempDir dir;
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    std::string lines;
    for (int i = 0; i < 11; ++i) lines += "Name" + std::to_string(i) + "\r555\rStreet\r";
    k.p.send("\x1b[200~" + lines + "\x1b[201~");
    ASSERT_TRUE(k.shows("Enter Name  - Name0"));
    EXPECT_TRUE(still_absent(k, "Enter Phone - "));
    k.p.send("\r555\rMain St\r");
    ASSERT_TRUE(k.shows("Added Name0 phone number 555 Addres Main St")) << k.vt.text();
    EXPECT_EQ(pty::read_file(dir / "karvex.dat"), oracle::entry("Name0", "555", "Main St"));
    k.p.send("x");
    k.choose(1);
    ASSERT_TRUE(k.p.wait_exit(5000));
}

// Down, Enter, Zed, Ctrl-Z: nothing is stored and nothing of Zed stays on the screen.
TEST(DroppedLine, LeavesNoEcho) {
    pty::TempDir dir;
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    k.p.send("Zed");
    ASSERT_TRUE(k.shows("Enter Name  - Zed"));
    k.p.send("\x1a");
    ASSERT_TRUE(k.shows("Input has Ended, Nothing Added!")) << k.vt.text();
    EXPECT_EQ(field(k, 7, "Enter Name  -"), "") << k.vt.text();
    EXPECT_FALSE(k.vt.contains("Zed"));
    EXPECT_EQ(pty::read_file(dir / "karvex.dat"), "");
}

std::size_t count(const std::string& s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

// Raw mode, from a terminal with every mode that raw mode takes away switched on: while the
// program runs each is off (no echo, no line editing, no signals from keys, no flow control,
// no CR or LF translation, no parity, eight bits, no output processing, a byte at a time),
// and each is back after the end. Ctrl-S, Ctrl-Q and Ctrl-\ are keys: refused in a field
// with the bell, stopping neither the output nor the program.
TEST(RawMode, EveryModeOffWhileRunningAndBackAfter) {
    pty::TempDir dir;
    pty::Options opt = in_dir(dir);
    opt.modes = [](struct termios& t) {
        t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
        t.c_iflag |= IXON | ICRNL | INLCR | IGNCR | BRKINT | INPCK | ISTRIP;
        t.c_oflag |= OPOST;
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7;
        t.c_cc[VMIN] = 4;
        t.c_cc[VTIME] = 3;
    };
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started());
    const struct termios raw = k.p.modes();
    struct Flag {
        const char* name;
        tcflag_t termios::*field;
        tcflag_t bit;
    } flags[] = {{"ECHO", &termios::c_lflag, ECHO},     {"ICANON", &termios::c_lflag, ICANON},
                 {"ISIG", &termios::c_lflag, ISIG},     {"IEXTEN", &termios::c_lflag, IEXTEN},
                 {"IXON", &termios::c_iflag, IXON},     {"ICRNL", &termios::c_iflag, ICRNL},
                 {"INLCR", &termios::c_iflag, INLCR},   {"IGNCR", &termios::c_iflag, IGNCR},
                 {"BRKINT", &termios::c_iflag, BRKINT}, {"INPCK", &termios::c_iflag, INPCK},
                 {"ISTRIP", &termios::c_iflag, ISTRIP}, {"OPOST", &termios::c_oflag, OPOST}};
    for (const Flag& f : flags) {
        EXPECT_TRUE((k.p.start_modes().*f.field & f.bit) != 0) << f.name << " was not on at the start";
        EXPECT_EQ(raw.*f.field & f.bit, 0u) << f.name << " is on while the program runs";
    }
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);

    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    const std::size_t mark = k.p.output().size();
    for (const char* key : {"\x13", "A", "\x11", "\x1c", "B"}) {  // Ctrl-S A Ctrl-Q Ctrl-\ B, one at a time
        k.p.send(key);
        k.p.pump(60);
    }
    ASSERT_TRUE(k.p.wait_until([&] { return field(k, 7, "Enter Name  - ") == "AB"; }, 3000))
        << "the field shows '" << field(k, 7, "Enter Name  - ") << "'";
    EXPECT_GE(count(k.p.output().substr(mark), '\a'), 3u) << "Ctrl-S, Ctrl-Q and Ctrl-\\ not refused with the bell";
    k.p.send("\r0\r1\r");
    ASSERT_TRUE(k.shows("Added AB"));
    k.p.send("x" + std::string(pty::key_up) + "\r");
    ASSERT_TRUE(k.p.wait_exit(5000));
    EXPECT_TRUE(WIFEXITED(k.p.status()) && WEXITSTATUS(k.p.status()) == 0) << "status " << k.p.status();
    const struct termios after = k.p.modes();
    for (const Flag& f : flags) EXPECT_NE(after.*f.field & f.bit, 0u) << f.name << " was not given back";
    EXPECT_TRUE(pty::same_modes(after, k.p.start_modes())) << "terminal modes differ from the start";
}

// 100 KB typed at the name prompt (no paste marks): 14 characters fit, the rest is refused,
// and the program draws a few frames and rings a few bells for it, not one per key.
TEST(KeyFlood, CostsAFewFrames) {
    pty::TempDir dir;
    pty::Karvex k(KARVEX_BIN, in_dir(dir));
    ASSERT_TRUE(k.started());
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    std::size_t mark = k.p.output().size();
    k.p.send(std::string(100 * 1024, 'x') + "\r");
    ASSERT_TRUE(k.shows("Enter Phone - ", 20000));
    k.p.pump(100);
    const std::string out = k.p.output().substr(mark);
    const std::size_t bells = count(out, '\a');
    std::printf("100 KB typed at a prompt: %zu bells, %zu bytes of output\n", bells, out.size());
    EXPECT_EQ(field(k, 7, "Enter Name  - "), "xxxxxxxxxxxxxx");
    EXPECT_LT(bells, 200u);
    EXPECT_LT(out.size(), 200u * 1024);
}

// View of a gigabyte without line ends (16 MiB of letters, then NULs), so no pause: the
// listing is seen moving, and a hangup with SIGHUP ignored ends the program at once.
TEST(ViewWithoutLineEnds, KeepsShowingAndHearsAHangup) {
    pty::TempDir dir;
    int fd = ::open((dir / "karvex.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string letters;
    for (int i = 0; i < 79 * 4096; ++i) letters += static_cast<char>('A' + i % 79 % 26);
    for (std::size_t done = 0; done < (16u << 20); done += letters.size())
        ASSERT_EQ(::write(fd, letters.data(), letters.size()), static_cast<ssize_t>(letters.size()));
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
    pty::Options opt = in_dir(dir);
    opt.ignored = {SIGHUP};
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started());
    k.choose(4);
    long t = oracle::now_ms();
    ASSERT_TRUE(k.p.wait_until([&] { return k.vt.row(12).find("ABCDEFG") != std::string::npos; }, 1000))
        << "nothing of the listing shown after 1 s";
    std::printf("View without line ends: first letters shown after %ld ms\n", oracle::now_ms() - t);
    const std::string first = k.vt.text();
    ASSERT_TRUE(k.p.wait_until([&] { return k.vt.text() != first; }, 500)) << "the listing does not move";
    ASSERT_FALSE(k.p.exited());
    t = oracle::now_ms();
    k.p.hang_up();
    ASSERT_TRUE(k.p.wait_exit(5000));
    const long ms = oracle::now_ms() - t;
    std::printf("View without line ends: ended %ld ms after the hangup\n", ms);
    EXPECT_LE(ms, 250);
    EXPECT_TRUE(WIFEXITED(k.p.status()) && WEXITSTATUS(k.p.status()) == 1) << k.p.status();
}

} // namespace
