// What the environment tells of the terminal (TERM, COLORTERM, the locale's character
// set), turned into how the screen is drawn. Pure code.
#pragma once
#include <string>
#include <string_view>

#include "render.h"

namespace con {

struct TermEnv {
    const char* term = nullptr;       // TERM, nullptr when unset
    const char* colorterm = nullptr;  // COLORTERM
    const char* codeset = nullptr;    // the locale's character set (nl_langinfo(CODESET))
    const char* colorfgbg = nullptr;  // COLORFGBG ("fg;bg" or "fg;default;bg", palette numbers)
};

struct TermChoice {
    // The terminal cannot move its cursor (TERM unset, empty or dumb): the screen cannot be
    // drawn, and why in words.
    bool usable = true;
    const char* why = "";
    // Output and input in the locale's 8-bit set instead of UTF-8 (the caller builds the
    // Charset for opt.charset from the set's table).
    bool eight_bit = false;
    RenderOptions opt;  // opt.charset is left null
    // The terminal takes a cursor colour (OSC 12) and tells its own when asked: the cursor
    // may be given a colour of ours, once the terminal has told the one to give back.
    bool cursor_colour = false;
    // The terminal takes a cursor colour but cannot tell its own (urxvt, whose cursor is
    // its foreground colour unless set): the colour to give back, the foreground's palette
    // number from COLORFGBG, which urxvt takes as a colour; "" where it is not known.
    std::string cursor_colour_back;
};

TermChoice choose_terminal(const TermEnv& env);

// The character set of LC_CTYPE where the locale's name alone settles it, without loading
// the locale: the name is the first non-empty one of LC_ALL, LC_CTYPE and LANG (nullptr:
// unset). "C", "POSIX" or none at all: ASCII; a name whose set is UTF-8 ("C.UTF-8",
// "en_US.utf8"): UTF-8, which it is too where that locale is not installed, since the
// output then stays UTF-8. Any other name gives "": the caller asks the C library.
std::string codeset_by_name(const char* lc_all, const char* lc_ctype, const char* lang);

} // namespace con
