// The real program in terminals other than a UTF-8 xterm of 80x25: a Latin-1 locale (the
// screen in ISO 8859-1 with DEC line drawing, typed characters read in that set), the C
// locale on a UTF-8 terminal (unchanged), and a window too small, where keys ring the bell
// and do nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "karvex_pty.h"

namespace {

// A locale of ISO 8859-1, compiled into a directory of its own (LOCPATH).
class Latin1Locale {
public:
    Latin1Locale() {
        std::string cmd = "localedef -i en_US -f ISO-8859-1 '" + dir_.path() + "/en_US.ISO-8859-1" + "' 2>&1";
        ok_ = std::system(cmd.c_str()) == 0;
    }
    bool ok() const { return ok_; }
    std::vector<std::string> env() const {
        return {"TERM=xterm", "LANG=en_US.ISO-8859-1", "LOCPATH=" + dir_.path(), "PATH=/usr/bin:/bin"};
    }

private:
    pty::TempDir dir_;
    bool ok_ = false;
};

TEST(Latin1Terminal, ScreenInTheSetAndTypedCharactersReadFromIt) {
    Latin1Locale loc;
    ASSERT_TRUE(loc.ok()) << "localedef (packages libc-bin, locales) could not build en_US.ISO-8859-1";
    pty::TempDir dir;
    pty::Options opt;
    opt.dir = dir.path();
    opt.env = loc.env();
    pty::Karvex k(KARVEX_BIN, opt);
    k.vt.eight_bit();
    ASSERT_TRUE(k.started()) << k.vt.text();
    // The frame's lines come through the line-drawing set, the rest as ISO 8859-1 bytes.
    EXPECT_EQ(k.vt.row(2), "┌" + [] { std::string s; for (int i = 0; i < 78; ++i) s += "─"; return s; }() + "┐");
    EXPECT_TRUE(k.vt.contains("│Add    Phone│"));
    const std::string& out = k.p.output();
    EXPECT_NE(out.find("\x1b(0"), std::string::npos);
    EXPECT_EQ(out.find("\xe2\x94"), std::string::npos) << "UTF-8 box drawing sent to a Latin-1 terminal";

    // Renée typed in ISO 8859-1, then a character code page 437 lacks (the currency sign).
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    k.p.clear_output();
    k.p.send("Ren\xe9" "e\xa4\r");
    ASSERT_TRUE(k.shows("Enter Phone - "));
    EXPECT_NE(k.p.output().find('\a'), std::string::npos) << "no bell for the refused character";
    k.p.send("0171\rRue\r");
    ASSERT_TRUE(k.shows("Added Ren\xc3\xa9" "e phone number 0171")) << k.vt.text();
    EXPECT_EQ(pty::read_file(dir / "karvex.dat"), oracle::entry("Ren\x82" "e", "0171", "Rue"));
    k.p.send("x");
    ASSERT_TRUE(k.shows("│Add    Phone│"));
    // Killed (perhaps in the middle of a frame), the terminal is given back with G0 on ASCII.
    k.p.clear_output();
    k.p.signal(SIGTERM);
    ASSERT_TRUE(k.p.wait_exit(5000));
    EXPECT_TRUE(WIFSIGNALED(k.p.status()) && WTERMSIG(k.p.status()) == SIGTERM);
    EXPECT_EQ(k.p.output().rfind("\x18\x1b[0m\x1b(B", 0), 0u) << "restore without the character set reset";
}

// The C locale's set is plain ASCII: a UTF-8 terminal under LANG=C still gets UTF-8, and
// typed UTF-8 still reads.
TEST(AsciiLocale, OutputStaysUtf8) {
    pty::TempDir dir;
    pty::Options opt;
    opt.dir = dir.path();
    opt.env = {"TERM=xterm-256color", "LANG=C", "LC_ALL=C", "PATH=/usr/bin:/bin"};
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.started());
    EXPECT_TRUE(k.vt.contains("┌────────────┐"));
    EXPECT_EQ(k.p.output().find("\x1b("), std::string::npos);
    k.choose(2);
    ASSERT_TRUE(k.shows("Enter Name  - "));
    k.p.send(pty::add_keys("Ren\xc3\xa9" "e", "1", "2"));
    ASSERT_TRUE(k.shows("Added Ren\xc3\xa9" "e phone number 1"));
    EXPECT_EQ(pty::read_file(dir / "karvex.dat"), oracle::entry("Ren\x82" "e", "1", "2"));
}

TEST(TooSmallWindow, KeysRingTheBellAndDoNothing) {
    pty::TempDir dir;
    pty::Options opt;
    opt.dir = dir.path();
    opt.cols = 70;
    opt.rows = 20;
    pty::Karvex k(KARVEX_BIN, opt);
    ASSERT_TRUE(k.shows("this one is 70x20"));
    k.p.clear_output();
    k.p.send("\r");  // Enter on Exit: would end the program
    ASSERT_TRUE(k.p.wait_output("\a", 3000)) << "no bell";
    k.p.pump(300);
    EXPECT_FALSE(k.p.exited());
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ioctl(k.p.master(), TIOCSWINSZ, &ws);
    k.p.signal(SIGWINCH);
    ASSERT_TRUE(k.shows("Karvex by Mivesk from Zorund"));
    k.p.send("\r");
    ASSERT_TRUE(k.p.wait_exit(5000));
    EXPECT_TRUE(WIFEXITED(k.p.status()) && WEXITSTATUS(k.p.status()) == 0);
}

} // namespace
