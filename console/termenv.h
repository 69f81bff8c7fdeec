// What the environment tells of the terminal (TERM, COLORTERM, the locale's character
// set), turned into how the screen is drawn; and which part of the 80x25 screen a window
// shows, and where. Pure code, shared by every platform's backend.
#pragma once
#include <string>
#include <string_view>

#include "cell.h"
#include "render.h"

namespace con {

struct TermEnv {
    const char* term = nullptr;       // TERM, nullptr when unset
    const char* colorterm = nullptr;  // COLORTERM
    const char* codeset = nullptr;    // the locale's character set (nl_langinfo(CODESET))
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
};

TermChoice choose_terminal(const TermEnv& env);

// The character set of LC_CTYPE where the locale's name alone settles it, without loading
// the locale: the name is the first non-empty one of LC_ALL, LC_CTYPE and LANG (nullptr:
// unset). "C", "POSIX" or none at all: ASCII; a name whose set is UTF-8 ("C.UTF-8",
// "en_US.utf8"): UTF-8, which it is too where that locale is not installed, since the
// output then stays UTF-8. Any other name gives "": the caller asks the C library.
std::string codeset_by_name(const char* lc_all, const char* lc_ctype, const char* lang);

// The window can show the screen: at least 80x24. Below that the notice stands instead.
bool window_fits(int width, int height);

// Where the screen stands in a window that fits. 80x25 or more: the whole screen, centred. 24 rows: rows 1-24, or rows 2-25 while the
// cursor is on row 25, or while row 25 holds something and row 1 nothing (with the
// cursor off row 1), so that the cursor and what was written last stay in sight.
Area viewport_for(int width, int height, const Frame& f);

// Appends to out the bytes that show frame f in a width x height window on a terminal that
// takes escape sequences, rows scrolled and bells rung since the frame before: in a window
// too small the notice (once; after that only a bell), else the rows viewport_for picks,
// drawn whole (scrolling region set again) whenever view is not valid or the rows move.
// notice_shown: the notice stands on the screen now.
void show_in_window(TermView& view, bool& notice_shown, int width, int height, const Frame& f,
                    int scrolled, int bells, const RenderOptions& opt, std::string& out);

} // namespace con
