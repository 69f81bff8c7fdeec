// What the environment makes of the terminal: palette, bright colours, erase, character
// set and whether it can be used at all; which part of the screen a window shows; and the
// 8-bit character set both ways.
#include <gtest/gtest.h>

#if __has_include(<langinfo.h>)
#include <langinfo.h>
#include <locale.h>
#define HAVE_LANGINFO 1
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "charset.h"
#include "cp437.h"
#include "frames.h"
#include "keys.h"
#include "termenv.h"

using con::Area;
using con::Cell;
using con::Frame;

namespace {

using namespace frames;

// The locale's set from its name alone, where the name settles it; "" sends the caller to
// the C library. LC_ALL before LC_CTYPE before LANG, empty ones skipped.
TEST(CodesetByName, SettledOnlyByUtf8AndCNames) {
    struct Case {
        const char *lc_all, *lc_ctype, *lang;
        const char* want;
    } cases[] = {
        {nullptr, nullptr, nullptr, "ANSI_X3.4-1968"},
        {"", "", "", "ANSI_X3.4-1968"},
        {nullptr, nullptr, "C", "ANSI_X3.4-1968"},
        {nullptr, nullptr, "POSIX", "ANSI_X3.4-1968"},
        {nullptr, nullptr, "C.UTF-8", "UTF-8"},
        {nullptr, nullptr, "en_US.utf8", "UTF-8"},
        {nullptr, nullptr, "de_DE.UTF-8@euro", "UTF-8"},
        {nullptr, nullptr, "sr_RS.utf8@latin", "UTF-8"},
        // Other sets, or none named: the C library knows.
        {nullptr, nullptr, "de_DE", ""},
        {nullptr, nullptr, "de_DE@euro", ""},
        {nullptr, nullptr, "de_DE.ISO-8859-1", ""},
        {nullptr, nullptr, "ru_RU.KOI8-R", ""},
        {nullptr, nullptr, "en_US.UTF-16", ""},
        {nullptr, nullptr, "/home/me/locales/x.UTF-8", ""},
        // Which name counts.
        {"de_DE.ISO-8859-1", "C.UTF-8", "C.UTF-8", ""},
        {"", "de_DE.ISO-8859-1", "C.UTF-8", ""},
        {"", "", "de_DE.ISO-8859-1", ""},
        {"C.UTF-8", "de_DE.ISO-8859-1", "de_DE", "UTF-8"},
        {nullptr, "C", "de_DE.ISO-8859-1", "ANSI_X3.4-1968"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(con::codeset_by_name(c.lc_all, c.lc_ctype, c.lang), c.want)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

#if HAVE_LANGINFO
// Where the name settles the set, it is the set the C library gives for that locale: the
// UTF-8 locales that are no part of the C library itself are built for the test (localedef,
// into a directory of its own that LOCPATH names), and one that cannot be built fails.
TEST(CodesetByName, AgreesWithTheCLibrary) {
    char dir[] = "/tmp/karvex-locales.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const char* name : {"en_US", "de_DE"}) {
        const std::string cmd = std::string("localedef -i ") + name + " -f UTF-8 '" + dir + "/" + name + ".UTF-8' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "localedef (packages libc-bin, locales) could not build " << name << ".UTF-8";
    }
    const char* old = std::getenv("LOCPATH");
    const std::string saved = old ? old : "";
    setenv("LOCPATH", dir, 1);
    for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", "en_US.UTF-8", "de_DE.UTF-8"}) {
        const std::string by_name = con::codeset_by_name(nullptr, nullptr, name);
        ASSERT_NE(by_name, "") << name;
        ASSERT_NE(setlocale(LC_CTYPE, name), nullptr) << name << " is not there, though it was built";
        const std::string library = nl_langinfo(CODESET);
        setlocale(LC_CTYPE, "C");
        EXPECT_EQ(by_name, library) << name;
    }
    if (old) setenv("LOCPATH", saved.c_str(), 1);
    else unsetenv("LOCPATH");
    std::system((std::string("rm -rf '") + dir + "'").c_str());
}
#endif

#ifndef _WIN32
// What terminfo says of a terminal (infocmp): whether it can move its cursor (cup), whether
// it erases in the current background (bce), its number of colours; known: it has an entry.
struct Terminfo {
    bool known = false, cup = false, bce = false;
    long colours = -1;
};

Terminfo terminfo(const std::string& term) {
    Terminfo t;
    FILE* p = popen(("infocmp -1 '" + term + "' 2>/dev/null").c_str(), "r");
    if (!p) return t;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == ',')) l.pop_back();
        const std::size_t start = l.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        l = l.substr(start);
        t.known = true;
        if (l == "bce") t.bce = true;
        if (l.rfind("cup=", 0) == 0) t.cup = true;
        if (l.rfind("colors#", 0) == 0) t.colours = std::strtol(l.c_str() + 7, nullptr, 0);
    }
    pclose(p);
    return t;
}

// Against terminfo, for every terminal this machine has an entry of: the screen is drawn
// only where the cursor can be moved; erasing is trusted only where the terminal erases in
// the current background (elsewhere blank cells are written out); bright colours are taken
// as bold only where the terminal has no more than eight colours. A list of families in
// the code that went wrong for any of these shows here.
TEST(TermChoice, AgreesWithTerminfo) {
    int known = 0;
    for (const char* term :
         {"xterm", "xterm-256color", "xterm-16color", "rxvt", "rxvt-unicode", "rxvt-unicode-256color", "st",
          "st-256color", "alacritty", "xterm-kitty", "foot", "linux", "screen", "screen-256color",
          "screen.xterm-256color", "tmux", "tmux-256color", "vt52", "vt100", "vt102", "vt220", "vt320", "ansi",
          "cons25", "putty", "putty-256color", "konsole", "konsole-256color", "gnome", "gnome-256color",
          "vte-256color", "mlterm", "wezterm", "iterm2", "Eterm", "aterm", "kterm", "dumb", "emacs"}) {
        const Terminfo info = terminfo(term);
        if (!info.known) continue;
        ++known;
        const con::TermChoice r = con::choose_terminal({term, nullptr, "UTF-8"});
        EXPECT_EQ(r.usable, info.cup) << term;
        if (!r.usable) {
            EXPECT_STRNE(r.why, "") << term;
            continue;
        }
        // kitty erases in the current background (tests/e2e/x11.sh sees it), though its entry
        // leaves bce out.
        if (r.opt.bce && std::string(term) != "xterm-kitty") {
            EXPECT_TRUE(info.bce) << term << ": erase trusted, but terminfo has no bce";
        }
        if (!r.opt.bright_sgr) {
            EXPECT_LE(info.colours, 8) << term << ": bold for bright with more colours";
        }
        EXPECT_EQ(r.opt.charset, nullptr) << term;
    }
    EXPECT_GE(known, 20) << "terminfo knows too few of these terminals (ncurses-base, ncurses-term)";
}
#endif

// Without TERM, or TERM empty, nothing can be drawn.
TEST(TermChoice, NoTermNoScreen) {
    for (const char* term : {static_cast<const char*>(nullptr), ""}) {
        const con::TermChoice r = con::choose_terminal({term, nullptr, "UTF-8"});
        EXPECT_FALSE(r.usable);
        EXPECT_STRNE(r.why, "");
    }
}

// 24-bit colours exactly where COLORTERM says the terminal has them, except through GNU
// screen, which keeps its parent's COLORTERM but drops them; the locale's set is 8-bit
// unless it is UTF-8 or plain ASCII; the cursor's colour is asked for only of terminals
// that take it, and in urxvt given back as COLORFGBG names the foreground.
TEST(TermChoice, ColoursCharsetAndCursorByEnvironment) {
    for (const char* term : {"xterm-256color", "st-256color", "tmux-256color", "linux", "screen", "screen-256color",
                             "screen.xterm-256color", "someterm"}) {
        for (const char* ct : {static_cast<const char*>(nullptr), "truecolor", "24bit", "yes", ""}) {
            const con::TermChoice r = con::choose_terminal({term, ct, "UTF-8"});
            const bool says = ct && (std::string(ct) == "truecolor" || std::string(ct) == "24bit");
            EXPECT_EQ(r.opt.truecolor, says && std::string(term).rfind("screen", 0) != 0) << term << " " << (ct ? ct : "-");
        }
    }
    struct Set {
        const char* codeset;
        bool eight_bit;
    } sets[] = {{"UTF-8", false}, {"utf8", false}, {"ANSI_X3.4-1968", false}, {"", false}, {nullptr, false},
                {"ISO-8859-1", true}, {"ISO-8859-15", true}, {"KOI8-R", true}, {"CP1252", true}};
    for (const Set& c : sets)
        EXPECT_EQ(con::choose_terminal({"xterm", nullptr, c.codeset}).eight_bit, c.eight_bit) << (c.codeset ? c.codeset : "-");

    EXPECT_TRUE(con::choose_terminal({"xterm-256color", nullptr, "UTF-8"}).cursor_colour);
    EXPECT_FALSE(con::choose_terminal({"linux", nullptr, "UTF-8"}).cursor_colour) << "the console prints an OSC";
    EXPECT_FALSE(con::choose_terminal({"vt100", nullptr, "UTF-8"}).cursor_colour);
    struct Rxvt {
        const char* colorfgbg;
        const char* back;
    } rxvt[] = {{"0;default;15", "0"}, {"15;0", "15"}, {"default;0", ""}, {nullptr, ""}, {"99;0", ""}, {"x;0", ""}};
    for (const Rxvt& c : rxvt) {
        const con::TermChoice r = con::choose_terminal({"rxvt-unicode-256color", nullptr, "UTF-8", c.colorfgbg});
        EXPECT_EQ(r.cursor_colour_back, c.back) << (c.colorfgbg ? c.colorfgbg : "-");
        EXPECT_EQ(r.cursor_colour, *c.back != '\0') << "urxvt cannot tell its cursor's colour";
    }
}

// ISO 8859-15: Latin-1 with eight characters replaced (the euro sign at 0xA4, ...).
con::CharsetTable latin9() {
    con::CharsetTable t = latin1();
    t[0xA4] = U'\u20AC';
    t[0xA6] = U'\u0160';
    t[0xA8] = U'\u0161';
    t[0xB4] = U'\u017D';
    t[0xB8] = U'\u017E';
    t[0xBC] = U'\u0152';
    t[0xBD] = U'\u0153';
    t[0xBE] = U'\u0178';
    return t;
}

TEST(Charset, OutputThroughTheSetLineDrawingAndStandIns) {
    con::Charset cs = con::make_charset(latin1());
    struct Case {
        std::uint8_t cell;
        int byte;
        bool line;
    } cases[] = {
        {'A', 'A', false},   {' ', ' ', false},  {0, ' ', false},
        {0x82, 0xE9, false},  // é
        {0x9C, 0xA3, false},  // £ (Latin-1 has it)
        {0xF8, 0xB0, false},  // °
        {0xFF, 0xA0, false},  // no-break space
        {0xDA, 'l', true},   {0xC4, 'q', true},  {0xBF, 'k', true}, {0xB3, 'x', true},
        {0xC3, 't', true},   {0xB4, 'u', true},  {0xC0, 'm', true}, {0xD9, 'j', true},
        {0xCD, 'q', true},    // a double line as the single one
        {0xCE, 'n', true},   {0xB1, 'a', true},  // a shade as the checkerboard
        {0xE3, '{', true},    // pi
        {0xF2, 'z', true},    // greater-or-equal
        {0x01, 'o', false},   // a smiley face
        {0x1B, '<', false},   // an arrow, never ESC
        {0x7F, '^', false},   // the house
        {0xE0, 'a', false},   // alpha
        {0xDB, '#', false},   // a full block
        {0x9F, 'f', false},   // the florin sign
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cs.out[c.cell], c.byte) << "cell byte " << int(c.cell);
        EXPECT_EQ(cs.line[c.cell], c.line) << "cell byte " << int(c.cell);
    }
    for (int b = 0; b < 256; ++b) {
        int o = cs.out[static_cast<std::size_t>(b)];
        EXPECT_TRUE(o >= 32 && o != 127 && (o < 128 || o >= 160)) << "cell byte " << b << " goes out as " << o;
    }

    // Where the sets differ, so do the bytes sent.
    con::Charset cs15 = con::make_charset(latin9());
    EXPECT_EQ(cs15.out[0x82], 0xE9);
    EXPECT_EQ(cs15.out[0xAC], '/') << "one quarter is not in ISO 8859-15";
    EXPECT_EQ(cs.out[0xAC], 0xBC) << "one quarter is in ISO 8859-1";
}

// A set without the high half (a multibyte set whose lead bytes mean nothing alone).
TEST(Charset, SetWithoutHighHalfFallsBackToAsciiAndLines) {
    con::CharsetTable ascii{};
    for (int b = 0; b < 128; ++b) ascii[static_cast<std::size_t>(b)] = static_cast<char32_t>(b);
    con::Charset cs = con::make_charset(ascii);
    for (int b = 0; b < 256; ++b) EXPECT_LT(cs.out[static_cast<std::size_t>(b)], 128) << "cell byte " << b;
    EXPECT_EQ(cs.out[0x82], 'e');
    EXPECT_TRUE(cs.line[0xC4]);
    for (int b = 128; b < 256; ++b) EXPECT_EQ(cs.in[static_cast<std::size_t>(b)], -1);
}

// Typed bytes of the set reach the program as code page 437 bytes, or refused.
TEST(Charset, TypedCharactersDecodedFromTheSet) {
    struct Case {
        const char* set;
        std::string typed;
        std::vector<int> codes;
    } cases[] = {
        {"latin1", "\xE9", {0x82}},                      // é
        {"latin1", "Zo\xEB", {'Z', 'o', 0x89}},         // Zoë
        {"latin1", "\xC9\xF1", {0x90, 0xA4}},           // É ñ
        {"latin1", "\xA3", {0x9C}},                      // £
        {"latin1", "\xC3", {con::key_refused}},          // Ã: not in code page 437
        {"latin1", "\x85", {con::key_refused}},          // a C1 control byte
        {"latin1", "\x1b[A", {0, con::scan::up}},        // keys still decode
        {"latin9", "\xA4", {con::key_refused}},          // the euro sign
        {"latin9", "\xE9\r", {0x82, 13}},
    };
    for (const Case& c : cases) {
        con::Charset cs = con::make_charset(std::string(c.set) == "latin1" ? latin1() : latin9());
        std::string utf8;
        con::typed_to_utf8(cs, reinterpret_cast<const std::uint8_t*>(c.typed.data()), c.typed.size(), utf8);
        con::KeyDecoder dec;
        std::vector<int> out;
        dec.feed(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(), 0, out);
        dec.expire(1000, out);
        EXPECT_EQ(out, c.codes) << c.set << " typed " << c.typed;
    }
}

} // namespace
