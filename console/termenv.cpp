// How the screen is drawn on the terminal the environment names.
#include "termenv.h"

#include <cctype>
#include <string>

namespace con {
namespace {

bool starts_with_family(std::string_view t, std::string_view family) {
    if (t == family) return true;
    return t.size() > family.size() && t.substr(0, family.size()) == family &&
           (t[family.size()] == '-' || t[family.size()] == '.');
}

bool in_families(std::string_view t, std::initializer_list<std::string_view> families) {
    for (std::string_view f : families)
        if (starts_with_family(t, f)) return true;
    return false;
}

// Terminals known to have only the eight ANSI colours, where bold shows them bright.
bool eight_colours(std::string_view t) {
    if (t.find("color") != std::string_view::npos) return false;  // vt220-16color, ...-256color
    return in_families(t, {"vt52", "vt100", "vt102", "vt220", "vt320", "ansi", "cons25"});
}

// Terminals known to fill erased cells with the current background colour. Elsewhere
// (GNU screen, whose TERM says it does not, and every terminal not known) an erase may give
// the terminal's default colour, so blank cells are written out. alacritty fills them with
// the background but leaves them its default foreground, and draws its cursor over such a
// cell in that colour (black on black in a light theme): its blank cells are written out.
bool trusted_erase(std::string_view t) {
    return in_families(t, {"xterm", "rxvt", "urxvt", "st", "kitty", "xterm-kitty", "linux", "konsole",
                           "gnome", "vte", "foot", "putty", "iterm", "iterm2", "wezterm"});
}

// Terminals known to take a cursor colour (OSC 12) and to answer a question for it, or to
// pass both on (tmux) or drop them unseen (GNU screen).
bool cursor_colour_told(std::string_view t) {
    return in_families(t, {"xterm", "st", "alacritty", "kitty", "xterm-kitty", "foot", "gnome", "vte",
                           "konsole", "wezterm", "tmux", "screen"});
}

// urxvt draws its cursor in its foreground colour unless one is set, and cannot tell its
// colours; COLORFGBG, which it sets, names the foreground's palette number.
std::string rxvt_cursor_back(std::string_view t, const char* colorfgbg) {
    if (!in_families(t, {"rxvt", "rxvt-unicode", "urxvt"}) || !colorfgbg) return "";
    const std::string_view v = colorfgbg;
    const std::string_view fg = v.substr(0, v.find(';'));
    if (fg.empty() || fg.size() > 2 || fg.find_first_not_of("0123456789") != std::string_view::npos) return "";
    if (std::stoi(std::string(fg)) > 15) return "";
    return std::string(fg);
}

std::string lower_alnum(std::string_view s) {
    std::string r;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// A locale whose set is UTF-8, or plain ASCII: a UTF-8 terminal under LANG=C shows UTF-8,
// so that stays the output there.
bool utf8_output(const char* codeset) {
    if (!codeset || !*codeset) return true;
    std::string c = lower_alnum(codeset);
    return c == "utf8" || c == "ansix341968" || c == "ascii" || c == "usascii" || c == "646" ||
           c == "iso646us";
}

bool named(const char* v) { return v && *v; }

} // namespace

std::string codeset_by_name(const char* lc_all, const char* lc_ctype, const char* lang) {
    const char* name = named(lc_all) ? lc_all : named(lc_ctype) ? lc_ctype : named(lang) ? lang : nullptr;
    if (!name) return "ANSI_X3.4-1968";
    const std::string_view n = name;
    if (n == "C" || n == "POSIX") return "ANSI_X3.4-1968";
    // language[_territory][.set][@modifier]; a name with a slash is a path to locale files.
    const std::size_t dot = n.find('.');
    if (n.find('/') != std::string_view::npos || dot == std::string_view::npos) return "";
    const std::string_view set = n.substr(dot + 1, n.find('@', dot) - (dot + 1));
    return lower_alnum(set) == "utf8" ? "UTF-8" : "";
}

TermChoice choose_terminal(const TermEnv& env) {
    TermChoice r;
    std::string_view term = env.term ? env.term : "";
    if (term.empty()) {
        r.usable = false;
        r.why = "TERM is not set: Karvex needs a terminal that can move its cursor";
    } else if (term == "dumb" || starts_with_family(term, "dumb") || term == "emacs") {
        r.usable = false;
        r.why = "this terminal cannot move its cursor";
    }
    r.opt.bright_sgr = !eight_colours(term);
    r.opt.bce = trusted_erase(term);
    // GNU screen keeps its parent's COLORTERM but drops 24-bit colours.
    std::string_view ct = env.colorterm ? env.colorterm : "";
    r.opt.truecolor = (ct == "truecolor" || ct == "24bit") && !starts_with_family(term, "screen");
    r.eight_bit = !utf8_output(env.codeset);
    r.cursor_colour_back = rxvt_cursor_back(term, env.colorfgbg);
    r.cursor_colour = !r.cursor_colour_back.empty() || cursor_colour_told(term);
    return r;
}

} // namespace con
