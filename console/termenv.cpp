// How the screen is drawn on the terminal the environment names, and where in the window.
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
// the terminal's default colour, so blank cells are written out.
bool trusted_erase(std::string_view t) {
    return in_families(t, {"xterm", "rxvt", "urxvt", "st", "alacritty", "kitty", "xterm-kitty", "linux",
                           "konsole", "gnome", "vte", "foot", "putty", "iterm", "iterm2", "wezterm"});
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

bool holds_something(const Frame& f, int y) {
    for (int x = 0; x < cols; ++x) {
        Cell c = f.at(x, y);
        if (!blank(c) || (c.attr & 0x70) != 0) return true;
    }
    return false;
}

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
    return r;
}

bool window_fits(int width, int height) { return width >= cols && height >= rows - 1; }

Area viewport_for(int width, int height, const Frame& f) {
    Area v;
    v.width = width;
    v.height = height;
    v.left = width > cols ? (width - cols) / 2 : 0;
    if (height >= rows) {
        v.top = (height - rows) / 2;
        return v;
    }
    v.count = rows - 1;
    bool low = f.cy == rows - 1 || (f.cy != 0 && holds_something(f, rows - 1) && !holds_something(f, 0));
    v.first = low ? 1 : 0;
    return v;
}

void show_in_window(TermView& view, bool& notice_shown, int width, int height, const Frame& f,
                    int scrolled, int bells, const RenderOptions& opt, std::string& out) {
    if (!window_fits(width, height)) {
        view.valid = false;
        if (!notice_shown) out += size_notice(width, height, opt);
        if (bells > 0) out += '\a';
        notice_shown = true;
        return;
    }
    const Area area = viewport_for(width, height, f);
    if (area != view.area) view.valid = false;
    view.area = area;
    if (!view.valid) {
        // The scrolling region is the rows the window shows; a resize may have reset it.
        out += "\x1b[" + std::to_string(area.top + 1) + ";" + std::to_string(area.top + area.count) + "r\x1b[?7l";
    }
    render(view, f, scrolled, bells, opt, out);
    notice_shown = false;
}

} // namespace con
