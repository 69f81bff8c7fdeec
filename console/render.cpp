// Renderer: turns the frame the terminal shows into the next one with as few bytes as it can.
// It draws only the cells whose look changed, picks the shortest cursor move and the smallest
// SGR change for each, and when the model scrolled it may make the terminal scroll as well.
// Several ways of drawing a frame (or a row) are tried and the shortest output is kept.
#include "render.h"

#include <algorithm>
#include <string_view>

#include "cp437.h"

namespace con {
namespace {

// Blank cells look alike whatever their foreground and blink: only the background counts.
bool same_look(Cell a, Cell b) {
    if (blank(a) || blank(b)) return blank(a) && blank(b) && bg_of(a.attr) == bg_of(b.attr);
    return a == b;
}

// Does writing c's glyph with the SGR state standing for attribute sgr show c?
bool shows(int sgr, Cell c) {
    if (sgr < 0) return false;
    return blank(c) ? bg_of(sgr) == bg_of(c.attr) : sgr == c.attr;
}

void add_param(std::string& p, int v) {
    if (!p.empty()) p += ';';
    p += std::to_string(v);
}

// SGR parameters setting every part of attr from scratch.
std::string full_params(int attr, bool bright_sgr) {
    std::string p = "0";
    int fg = fg_of(attr);
    if (bright_sgr) {
        add_param(p, (fg >= 8 ? 90 : 30) + ansi_of_cga[fg & 7]);
    } else {
        if (fg >= 8) add_param(p, 1);
        add_param(p, 30 + ansi_of_cga[fg & 7]);
    }
    add_param(p, 40 + ansi_of_cga[bg_of(attr)]);
    if (blink_of(attr)) add_param(p, 5);
    return p;
}

// SGR parameters changing only the parts of from that differ in to.
std::string delta_params(int from, int to, bool bright_sgr) {
    std::string p;
    int f0 = fg_of(from), f1 = fg_of(to);
    if (bright_sgr) {
        if (f0 != f1) add_param(p, (f1 >= 8 ? 90 : 30) + ansi_of_cga[f1 & 7]);
    } else {
        if ((f0 & 8) != (f1 & 8)) add_param(p, (f1 & 8) ? 1 : 22);
        if ((f0 & 7) != (f1 & 7)) add_param(p, 30 + ansi_of_cga[f1 & 7]);
    }
    if (bg_of(from) != bg_of(to)) add_param(p, 40 + ansi_of_cga[bg_of(to)]);
    if (blink_of(from) != blink_of(to)) add_param(p, blink_of(to) ? 5 : 25);
    return p;
}

// The shortest SGR sequence taking the state from attribute from (-1 unknown) to to.
std::string sgr_seq(int from, int to, bool bright_sgr) {
    if (from == to) return {};
    std::string p = full_params(to, bright_sgr);
    if (from >= 0) {
        std::string d = delta_params(from, to, bright_sgr);
        if (d.size() < p.size()) p = std::move(d);
    }
    return "\x1b[" + p + "m";
}

std::string csi_n(int n, char final) {
    std::string s = "\x1b[";
    if (n != 1) s += std::to_string(n);
    s += final;
    return s;
}

// Absolute move to 0-based column x, row y; defaults (1) are left out.
std::string cup(int x, int y) {
    std::string s = "\x1b[";
    if (y != 0) s += std::to_string(y + 1);
    if (x != 0) s += ';' + std::to_string(x + 1);
    s += 'H';
    return s;
}

void keep_shorter(std::string& best, std::string&& cand) {
    if (cand.size() < best.size()) best = std::move(cand);
}

// The terminal as the renderer drives it: its cells, cursor and SGR state, and the bytes so far.
struct Painter {
    const Frame* next = nullptr;
    bool bright_sgr = true;
    Frame shown;
    int x = -1, y = -1; // cursor; -1: unknown
    int sgr = -1;
    bool drew = false;  // cells were written or erased
    bool moved = false; // the cursor was moved to its place at the end
    std::string out;

    bool changed(int cx, int cy) const { return !same_look(shown.at(cx, cy), next->at(cx, cy)); }

    // Rewrites the unchanged cells [from, to) of row r in the current SGR state, if it can.
    bool overwrite(int from, int to, int r, std::string& s) const {
        for (int c = from; c < to; ++c) {
            Cell n = next->at(c, r);
            if (!same_look(shown.at(c, r), n) || !shows(sgr, n)) return false;
            s += cp437_glyph(n.ch);
        }
        return true;
    }

    // Shortest way from column a to column b on row r (the cursor is already on r).
    std::string horizontal(int a, int b, int r) const {
        if (a == b) return {};
        if (b < a) return csi_n(a - b, 'D');
        std::string best = csi_n(b - a, 'C');
        std::string s;
        if (b - a < static_cast<int>(best.size()) && overwrite(a, b, r, s)) keep_shorter(best, std::move(s));
        return best;
    }

    void move(int tx, int ty) {
        if (x == tx && y == ty) return;
        std::string best = cup(tx, ty);
        if (x >= 0) {
            std::string v;
            if (ty > y) {
                // LF only moves down here: it goes out from rows above ty, never from row 25.
                v = std::string(static_cast<std::size_t>(ty - y), '\n');
                keep_shorter(v, csi_n(ty - y, 'B'));
            } else if (ty < y) {
                v = csi_n(y - ty, 'A');
            }
            keep_shorter(best, v + horizontal(x, tx, ty));
            if (x != 0) keep_shorter(best, "\r" + v + horizontal(0, tx, ty));
        }
        out += best;
        x = tx;
        y = ty;
    }

    void set_sgr(int attr) {
        out += sgr_seq(sgr, attr, bright_sgr);
        sgr = attr;
    }

    // Gets the background of bg right for blank cells, keeping the rest of the state when it
    // can; like is a cell drawn soon after whose attribute is worth taking at once.
    void set_blank_bg(int bg, int like) {
        if (sgr >= 0 && bg_of(sgr) == bg) return;
        if (like >= 0 && bg_of(like) == bg) set_sgr(like);
        else if (sgr >= 0) set_sgr((sgr & ~0x70) | (bg << 4));
        else set_sgr(bg << 4 | 0x07);
    }

    // The attribute of the next non-blank cell row r will draw after column c, or -1.
    int next_text_attr(int c, int r) const {
        for (int i = c + 1; i < cols; ++i)
            if (changed(i, r) && !blank(next->at(i, r))) return next->at(i, r).attr;
        return -1;
    }

    void put(int cx, int cy) {
        Cell n = next->at(cx, cy);
        move(cx, cy);
        if (blank(n)) {
            int like = next_text_attr(cx, cy);
            set_blank_bg(bg_of(n.attr), like >= 0 ? like : (sgr < 0 ? n.attr : -1));
        } else {
            set_sgr(n.attr);
        }
        out += cp437_glyph(n.ch);
        shown.at(cx, cy) = n;
        drew = true;
        if (cx + 1 < cols) {
            x = cx + 1;
        } else {
            x = y = -1; // past column 80 the cursor may stand anywhere: move absolutely next
        }
    }

    void diff_cells(int r, int from, int to) {
        for (int c = from; c < to; ++c)
            if (changed(c, r)) put(c, r);
    }

    // Blanks row r from column c to its end with background bg (CSI K fills with the current
    // background).
    void erase_line(int c, int r, int bg) {
        move(c, r);
        set_blank_bg(bg, -1);
        out += "\x1b[K";
        for (int i = c; i < cols; ++i) shown.at(i, r) = Cell{' ', static_cast<std::uint8_t>(bg << 4)};
        drew = true;
    }

    void diff_row(int r) {
        // Where next's row ends in blanks of one background, erasing that tail may be shorter.
        int tail = cols;
        int bg = bg_of(next->at(cols - 1, r).attr);
        while (tail > 0 && blank(next->at(tail - 1, r)) && bg_of(next->at(tail - 1, r).attr) == bg) --tail;
        int first = tail;
        while (first < cols && !changed(first, r)) ++first;
        if (first == cols || cols - first < 4) {
            diff_cells(r, 0, cols);
            return;
        }
        Painter erased = *this;
        erased.diff_cells(r, 0, first);
        erased.erase_line(first, r, bg);
        diff_cells(r, 0, cols);
        if (erased.out.size() < out.size()) *this = std::move(erased);
    }

    void diff() {
        for (int r = 0; r < rows; ++r) diff_row(r);
    }

    // Clears the screen to a black background and draws next on it; prefer is the
    // black-background attribute to clear with when the state has none (-1: light grey).
    void full(int prefer) {
        if (sgr < 0 || bg_of(sgr) != 0) set_sgr(prefer >= 0 ? prefer : 0x07);
        out += "\x1b[2J";
        shown.cells.fill(Cell{' ', 0x00});
        drew = true;
        diff();
    }

    // Scrolls the terminal up n rows (1-24) from its bottom row, filling in background bg.
    void scroll(int n, int bg) {
        set_blank_bg(bg, sgr < 0 ? next->at(cols - 1, rows - 1).attr : -1);
        out += cup(0, rows - 1);
        out.append(static_cast<std::size_t>(n), '\n');
        x = 0;
        y = rows - 1;
        auto& c = shown.cells;
        std::copy(c.begin() + n * cols, c.end(), c.begin());
        std::fill(c.end() - n * cols, c.end(), Cell{' ', static_cast<std::uint8_t>(bg << 4)});
        drew = true;
    }
};

// The attribute with a black background that most of next's text uses, or -1.
int common_black_attr(const Frame& next) {
    int count[256] = {};
    for (Cell c : next.cells)
        if (!blank(c) && bg_of(c.attr) == 0) ++count[c.attr];
    int best = -1;
    for (int a = 0; a < 256; ++a)
        if (count[a] > 0 && (best < 0 || count[a] > count[best])) best = a;
    return best;
}

} // namespace

std::string sgr_for(int attr, const RenderOptions& opt) {
    return "\x1b[" + full_params(attr, opt.bright_sgr) + "m";
}

std::string farewell(const Frame& f, const RenderOptions& opt) {
    int last_row = -1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            if (!blank(f.at(x, y))) last_row = y;

    std::string out;
    for (int y = 0; y <= last_row; ++y) {
        int end = cols;
        while (end > 0 && blank(f.at(end - 1, y))) --end;
        int sgr = -1;
        for (int x = 0; x < end; ++x) {
            Cell c = f.at(x, y);
            if (c.attr != sgr) {
                out += sgr_for(c.attr, opt);
                sgr = c.attr;
            }
            out += cp437_glyph(c.ch);
        }
        out += "\x1b[0m\r\n";
    }
    return out;
}

void render(TermView& view, const Frame& next, int scrolled, int bells,
            const RenderOptions& opt, std::string& out) {
    Painter start;
    start.next = &next;
    start.bright_sgr = opt.bright_sgr;
    start.shown = view.shown;
    if (view.valid) {
        start.x = std::clamp(view.shown.cx, 0, cols - 1);
        start.y = std::clamp(view.shown.cy, 0, rows - 1);
        start.sgr = view.sgr;
    }

    int cx = std::clamp(next.cx, 0, cols - 1);
    int cy = std::clamp(next.cy, 0, rows - 1);
    auto finish = [&](Painter& p) {
        std::size_t drawn = p.out.size();
        p.move(cx, cy);
        p.moved = p.out.size() > drawn;
    };

    Painter best = start;
    best.full(common_black_attr(next));
    finish(best);
    if (view.valid) {
        Painter plain = start;
        plain.diff();
        finish(plain);
        if (plain.out.size() <= best.out.size()) best = std::move(plain);
        if (scrolled > 0 && scrolled < rows) {
            Painter s = start;
            s.scroll(scrolled, bg_of(next.at(cols - 1, rows - 1).attr));
            s.diff();
            finish(s);
            if (s.out.size() < best.out.size()) best = std::move(s);
        }
    }

    if (best.drew || best.moved) {
        if (best.drew) out += "\x1b[?25l";
        out += best.out;
        out += "\x1b[?25h";
    }
    view.shown = next;
    view.valid = true;
    view.sgr = best.sgr;
    if (bells > 0) out += '\a';
}

} // namespace con
