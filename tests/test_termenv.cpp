// What the environment makes of the terminal: palette, bright colours, erase, character
// set and whether it can be used at all; which part of the screen a window shows; and the
// 8-bit character set both ways.
#include <gtest/gtest.h>

#if __has_include(<langinfo.h>)
#include <langinfo.h>
#include <locale.h>
#define HAVE_LANGINFO 1
#endif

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
// Where the name settles the set, it is the set the C library gives for the locales this
// machine has.
TEST(CodesetByName, AgreesWithTheCLibrary) {
    for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", "en_US.UTF-8", "de_DE.UTF-8"}) {
        const std::string by_name = con::codeset_by_name(nullptr, nullptr, name);
        ASSERT_NE(by_name, "") << name;
        if (!setlocale(LC_CTYPE, name)) continue;  // not installed here
        const std::string library = nl_langinfo(CODESET);
        setlocale(LC_CTYPE, "C");
        EXPECT_EQ(by_name, library) << name;
    }
}
#endif

TEST(TermChoice, ByEnvironment) {
    struct Case {
        const char* term;
        const char* colorterm;
        const char* codeset;
        bool usable, bright_sgr, truecolor, bce, eight_bit;
    } cases[] = {
        {"xterm-256color", nullptr, "UTF-8", true, true, false, true, false},
        {"xterm-256color", "truecolor", "UTF-8", true, true, true, true, false},
        {"xterm-256color", "24bit", "UTF-8", true, true, true, true, false},
        {"xterm-256color", "yes", "UTF-8", true, true, false, true, false},
        {"rxvt-unicode-256color", nullptr, "UTF-8", true, true, false, true, false},
        {"st-256color", "truecolor", "UTF-8", true, true, true, true, false},
        {"xterm-kitty", "truecolor", "UTF-8", true, true, true, true, false},
        {"alacritty", "truecolor", "UTF-8", true, true, true, true, false},
        // The Linux console takes SGR 90-97 and erases with the current colour.
        {"linux", nullptr, "UTF-8", true, true, false, true, false},
        // GNU screen: no background colour erase, and 24-bit colours do not get through.
        {"screen", nullptr, "UTF-8", true, true, false, false, false},
        {"screen.xterm-256color", "truecolor", "UTF-8", true, true, false, false, false},
        {"screen-256color", "truecolor", "UTF-8", true, true, false, false, false},
        {"tmux-256color", "truecolor", "UTF-8", true, true, true, false, false},
        // Eight colours: bold for bright.
        {"vt100", nullptr, "UTF-8", true, false, false, false, false},
        {"vt220", nullptr, "UTF-8", true, false, false, false, false},
        {"ansi", nullptr, "UTF-8", true, false, false, false, false},
        {"vt220-16color", nullptr, "UTF-8", true, true, false, false, false},
        {"someterm", nullptr, "UTF-8", true, true, false, false, false},
        // The cursor cannot be moved.
        {"dumb", nullptr, "UTF-8", false, false, false, false, false},
        {"", nullptr, "UTF-8", false, true, false, false, false},
        {nullptr, nullptr, "UTF-8", false, true, false, false, false},
        {"emacs", nullptr, "UTF-8", false, true, false, false, false},
        // The locale's set: UTF-8 and plain ASCII stay UTF-8, others are 8-bit.
        {"xterm", nullptr, "utf8", true, true, false, true, false},
        {"xterm", nullptr, "ANSI_X3.4-1968", true, true, false, true, false},
        {"xterm", nullptr, "", true, true, false, true, false},
        {"xterm", nullptr, nullptr, true, true, false, true, false},
        {"xterm", nullptr, "ISO-8859-1", true, true, false, true, true},
        {"xterm", nullptr, "ISO-8859-15", true, true, false, true, true},
        {"xterm", nullptr, "KOI8-R", true, true, false, true, true},
    };
    for (const Case& c : cases) {
        con::TermChoice r = con::choose_terminal({c.term, c.colorterm, c.codeset});
        std::string label = std::string("TERM=") + (c.term ? c.term : "(unset)") +
                            " COLORTERM=" + (c.colorterm ? c.colorterm : "(unset)") + " set " +
                            (c.codeset ? c.codeset : "(none)");
        EXPECT_EQ(r.usable, c.usable) << label;
        if (!c.usable) {
            EXPECT_STRNE(r.why, "") << label;
            continue;
        }
        EXPECT_EQ(r.opt.bright_sgr, c.bright_sgr) << label;
        EXPECT_EQ(r.opt.truecolor, c.truecolor) << label;
        EXPECT_EQ(r.opt.bce, c.bce) << label;
        EXPECT_EQ(r.eight_bit, c.eight_bit) << label;
        EXPECT_EQ(r.opt.charset, nullptr) << label;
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
