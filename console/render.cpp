// Renderer: the bytes that take the terminal from the frame it shows to the next one.
//
// One rule chooses the way: a window whose content is not known is cleared and drawn whole;
// otherwise, after the model scrolled, the terminal is scrolled too where that lines up more
// of its rows with the next frame than it finds lined up; then the cells whose look differs
// are drawn. Each step takes the short form: the shortest cursor move, the smaller of an SGR
// change and an SGR from scratch, a row's blank tail erased to the end of the line.
// Erasing is used only where it gives the cells' own background colour (the terminal fills
// with the current colour); colours never rely on the terminal's defaults.
#include "render.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "charset.h"
#include "cp437.h"

namespace con {
namespace {

constexpr std::string_view g0_ascii = "\x1b(B";
constexpr std::string_view g0_line_drawing = "\x1b(0";
constexpr std::string_view hide_cursor = "\x1b[?25l";
constexpr std::string_view show_cursor = "\x1b[?25h";
constexpr std::string_view erase_line = "\x1b[K";

// A few bytes built on the stack: a cursor move or an SGR change, kept or dropped once its
// size is known. The longest, two 24-bit colours with blink from scratch, takes 42.
struct Bytes {
    char data[64];
    std::size_t size = 0;

    void add(char c) { data[size++] = c; }
    void add(std::string_view s) {
        std::memcpy(data + size, s.data(), s.size());
        size += s.size();
    }
    void add_number(int v) {
        char digits[12];
        int n = 0;
        do digits[n++] = static_cast<char>('0' + v % 10);
        while ((v /= 10) > 0);
        while (n > 0) add(digits[--n]);
    }
    std::string_view view() const { return {data, size}; }
};

// CSI n final, the default 1 left out.
void add_csi(Bytes& b, int n, char final) {
    b.add("\x1b[");
    if (n != 1) b.add_number(n);
    b.add(final);
}

// The absolute move to 0-based window column wx, row wy; defaults (1) left out.
Bytes cup(int wx, int wy) {
    Bytes b;
    b.add("\x1b[");
    if (wy != 0) b.add_number(wy + 1);
    if (wx != 0) {
        b.add(';');
        b.add_number(wx + 1);
    }
    b.add('H');
    return b;
}

// ---- SGR ----

// SGR sequences of at most ten parameters each: a terminal may take no more in one sequence
// (mlterm loses the colours of a longer one), and two 24-bit colours take ten.
class Sgr {
public:
    // Adds parameters that stay in one sequence (a 24-bit colour is five).
    void add(std::initializer_list<int> group) {
        if (params_ > 0 && params_ + group.size() > max_params) close();
        for (int v : group) {
            bytes_.add(params_++ == 0 ? "\x1b[" : ";");
            bytes_.add_number(v);
        }
    }
    Bytes done() {
        if (params_ > 0) close();
        return bytes_;
    }

private:
    static constexpr std::size_t max_params = 10;
    void close() {
        bytes_.add('m');
        params_ = 0;
    }
    Bytes bytes_;
    std::size_t params_ = 0;
};

void add_rgb(Sgr& s, int selector, int colour) {
    const std::uint32_t rgb = cga_rgb[colour];
    s.add({selector, 2, static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF)});
}

// Where bold stands in for bright: the ANSI colour and the bold of foreground fg. Dark grey
// goes out as light grey, since a bold black stays black in many terminals.
int bold_base(int fg) { return fg == 8 ? 7 : fg & 7; }
bool bold_on(int fg) { return fg > 8; }

void add_fg(Sgr& s, int fg, const RenderOptions& opt) {
    if (opt.truecolor) {
        add_rgb(s, 38, fg);
    } else if (opt.bright_sgr) {
        s.add({(fg >= 8 ? 90 : 30) + ansi_of_cga[fg & 7]});
    } else {
        if (bold_on(fg)) s.add({1});
        s.add({30 + ansi_of_cga[bold_base(fg)]});
    }
}

void add_bg(Sgr& s, int bg, const RenderOptions& opt) {
    if (opt.truecolor) add_rgb(s, 48, bg);
    else s.add({40 + ansi_of_cga[bg]});
}

// SGR setting every part of attr from scratch.
Bytes sgr_from_scratch(int attr, const RenderOptions& opt) {
    Sgr s;
    s.add({0});
    add_fg(s, fg_of(attr), opt);
    add_bg(s, bg_of(attr), opt);
    if (blink_of(attr)) s.add({5});
    return s.done();
}

// SGR changing only the parts of from that differ in to; empty where the two look alike.
Bytes sgr_change(int from, int to, const RenderOptions& opt) {
    Sgr s;
    const int f0 = fg_of(from), f1 = fg_of(to);
    if (opt.truecolor || opt.bright_sgr) {
        if (f0 != f1) add_fg(s, f1, opt);
    } else {
        if (bold_on(f0) != bold_on(f1)) s.add({bold_on(f1) ? 1 : 22});
        if (bold_base(f0) != bold_base(f1)) s.add({30 + ansi_of_cga[bold_base(f1)]});
    }
    if (bg_of(from) != bg_of(to)) add_bg(s, bg_of(to), opt);
    if (blink_of(from) != blink_of(to)) s.add({blink_of(to) ? 5 : 25});
    return s.done();
}

// The shorter SGR taking the state from attribute from (-1 unknown) to to.
Bytes sgr_sequence(int from, int to, const RenderOptions& opt) {
    Bytes scratch = sgr_from_scratch(to, opt);
    if (from < 0) return scratch;
    Bytes change = sgr_change(from, to, opt);
    return change.size < scratch.size ? change : scratch;
}

// ---- cells and glyphs ----

// Blank cells look alike whatever their foreground and blink: only the background counts.
bool same_look(Cell a, Cell b) { return a == b || (blank(a) && blank(b) && bg_of(a.attr) == bg_of(b.attr)); }

// Does writing c's glyph with the SGR state standing for attribute sgr show c? Blanks are
// only ever drawn with blink off.
bool shows(int sgr, Cell c) {
    if (sgr < 0) return false;
    return blank(c) ? bg_of(sgr) == bg_of(c.attr) && !blink_of(sgr) : sgr == c.attr;
}

// Whether cell byte b goes out through the line-drawing set.
bool line_glyph(std::uint8_t b, const RenderOptions& opt) { return opt.charset && opt.charset->line[b]; }

// The bytes of cell byte b's glyph: UTF-8, or the 8-bit set's byte (of the line-drawing
// set where line_glyph says so).
std::string_view glyph_bytes(std::uint8_t b, const RenderOptions& opt) {
    if (!opt.charset) return cp437_glyph(b);
    return {reinterpret_cast<const char*>(&opt.charset->out[b]), 1};
}

// The attribute with a black background that most of next's text uses, or -1.
int common_black_attr(const Frame& next) {
    int count[256] = {};
    for (Cell c : next.cells)
        if (!blank(c) && bg_of(c.attr) == 0) ++count[c.attr];
    const int* most = std::max_element(std::begin(count), std::end(count));
    return *most > 0 ? static_cast<int>(most - count) : -1;
}

// ---- the painter ----

// The terminal as this frame's drawing leaves it: the cells it shows (the view's frame,
// brought along cell by cell), its cursor, SGR state and G0 set, and the bytes so far.
// Coordinates are the model's; the area places them in the window.
struct Painter {
    Frame& shown;
    const Frame& next;
    const RenderOptions& opt;
    const Area& area;
    std::string& out;
    int x = -1, y = -1;         // cursor; -1: unknown
    int sgr = -1;               // attribute the SGR state stands for; -1: unknown
    bool lines = false;         // G0 holds the line-drawing set
    bool drew = false;          // cells were written, erased or scrolled
    std::bitset<rows> unknown;  // rows showing nothing known: erased without background colour erase

    Painter(TermView& view, const Frame& next_frame, const RenderOptions& options, std::string& bytes)
        : shown(view.shown), next(next_frame), opt(options), area(view.area), out(bytes) {
        if (!view.valid) return;
        x = std::clamp(shown.cx, 0, cols - 1);
        y = clamp_row(shown.cy);
        sgr = view.sgr;
    }

    int last_row() const { return area.first + area.count - 1; }
    int clamp_row(int r) const { return std::clamp(r, area.first, last_row()); }

    // Whether cell (c, r) shows next's already.
    bool shows_already(int c, int r) const {
        return !unknown[static_cast<std::size_t>(r)] && same_look(shown.at(c, r), next.at(c, r));
    }

    // Whether row r shows next's byte for byte.
    bool row_done(int r) const {
        return !unknown[static_cast<std::size_t>(r)] &&
               std::memcmp(&shown.at(0, r), &next.at(0, r), cols * sizeof(Cell)) == 0;
    }

    // Whether cell n goes out as its glyph alone: the SGR state and G0 show it.
    bool glyph_only(Cell n) const { return shows(sgr, n) && line_glyph(n.ch, opt) == lines; }

    // ---- the cursor ----

    // Appends the move from column a forward to column b on row r: the cells between written
    // again where they show already in the current state and that is shorter, else CSI C.
    void add_forward(Bytes& s, int a, int b, int r) const {
        Bytes csi;
        add_csi(csi, b - a, 'C');
        Bytes again;
        bool may = true;
        for (int c = a; c < b && may && again.size < csi.size; ++c) {
            may = shows_already(c, r) && glyph_only(next.at(c, r));
            again.add(glyph_bytes(next.at(c, r).ch, opt));
        }
        s.add(may && again.size < csi.size ? again.view() : csi.view());
    }

    void add_horizontal(Bytes& s, int a, int b, int r) const {
        if (b < a) add_csi(s, a - b, 'D');
        else if (b > a) add_forward(s, a, b, r);
    }

    // Appends the move from the cursor's row to row r: line feeds where they may move the
    // cursor and are no longer than CSI B (they go out from rows above r, never from the
    // bottom of the scrolling region), else CSI B, or CSI A up.
    void add_vertical(Bytes& s, int r) const {
        if (r < y) return add_csi(s, y - r, 'A');
        if (r == y) return;
        Bytes csi;
        add_csi(csi, r - y, 'B');
        const auto feeds = static_cast<std::size_t>(r - y);
        if (!opt.line_moves || feeds > csi.size) return s.add(csi.view());
        for (std::size_t i = 0; i < feeds; ++i) s.add('\n');
    }

    // Moves the cursor to (c, r) the shortest way: absolutely, from where it stands, or from
    // column 1 after a CR.
    void move(int c, int r) {
        if (c == x && r == y) return;
        Bytes best = cup(c + area.left, r - area.first + area.top);
        if (x >= 0) {
            Bytes here;
            add_vertical(here, r);
            add_horizontal(here, x, c, r);
            if (here.size < best.size) best = here;
            // CR goes to the window's column 1, which is the model's only when not centred.
            if (x != 0 && area.left == 0 && opt.line_moves) {
                Bytes cr;
                cr.add('\r');
                add_vertical(cr, r);
                add_horizontal(cr, 0, c, r);
                if (cr.size < best.size) best = cr;
            }
        }
        out += best.view();
        x = c;
        y = r;
    }

    // ---- colours ----

    void set_sgr(int attr) {
        if (attr == sgr) return;
        out += sgr_sequence(sgr, attr, opt).view();
        sgr = attr;
    }

    // Gets the background bg right for blank cells, blink off (a blank erased or written with
    // blink set shows as a block in some terminals), keeping the rest of the state where it
    // can; like is a cell drawn soon after whose attribute is worth taking at once.
    void set_blank_bg(int bg, int like) {
        if (sgr >= 0 && bg_of(sgr) == bg && !blink_of(sgr)) return;
        if (like >= 0 && bg_of(like) == bg && !blink_of(like)) set_sgr(like);
        else if (sgr >= 0) set_sgr((sgr & 0x0F) | bg << 4);
        else set_sgr(bg << 4 | 0x07);
    }

    // The attribute of the first non-blank cell of row r from column c on that is to be
    // drawn, or -1.
    int ahead_of(int c, int r) const {
        for (; c < cols; ++c)
            if (!blank(next.at(c, r)) && !shows_already(c, r)) return next.at(c, r).attr;
        return -1;
    }

    // The SGR state for drawing cell n at (c, r).
    void set_pen(Cell n, int c, int r) {
        if (!blank(n)) return set_sgr(n.attr);
        if (shows(sgr, n)) return;
        const int like = ahead_of(c + 1, r);
        set_blank_bg(bg_of(n.attr), like >= 0 ? like : sgr < 0 ? n.attr : -1);
    }

    // ---- cells ----

    void glyph(std::uint8_t b) {
        const bool want = line_glyph(b, opt);
        if (want != lines) {
            out += want ? g0_line_drawing : g0_ascii;
            lines = want;
        }
        out += glyph_bytes(b, opt);
    }

    // Draws next's cell (c, r).
    void put(int c, int r) {
        const Cell n = next.at(c, r);
        move(c, r);
        set_pen(n, c, r);
        glyph(n.ch);
        shown.at(c, r) = n;
        drew = true;
        if (c + 1 < cols) x = c + 1;
        else x = y = -1;  // past the last column the cursor may stand anywhere
    }

    void draw_cells(int r, int from, int to) {
        for (int c = from; c < to; ++c)
            if (!shows_already(c, r)) put(c, r);
    }

    // Erasing to the end of the line gives the right colours: the terminal fills with the
    // background set, and the window has nothing right of the model or that is black too.
    bool may_erase(int bg) const { return opt.bce && (bg == 0 || area.left + cols >= area.width); }

    // Erases row r from column c on, in background bg.
    void erase_to_end(int c, int r, int bg) {
        move(c, r);
        set_blank_bg(bg, -1);
        out += erase_line;
        std::fill(&shown.at(c, r), &shown.at(0, r) + cols, Cell{' ', static_cast<std::uint8_t>(bg << 4)});
        drew = true;
    }

    // The first column of the blanks of one background that row r of next ends in.
    int blank_tail(int r) const {
        const int bg = bg_of(next.at(cols - 1, r).attr);
        int from = cols;
        while (from > 0 && blank(next.at(from - 1, r)) && bg_of(next.at(from - 1, r).attr) == bg) --from;
        return from;
    }

    // Draws row r's cells that differ; its blank tail is erased instead where more than three
    // of the tail's cells differ (the erase takes three bytes) and erasing may.
    void diff_row(int r) {
        const int bg = bg_of(next.at(cols - 1, r).attr);
        const int tail = blank_tail(r);
        int first = cols, differ = 0;
        for (int c = cols - 1; c >= tail; --c)
            if (!shows_already(c, r)) {
                first = c;
                ++differ;
            }
        if (differ > 3 && may_erase(bg)) {
            draw_cells(r, 0, first);
            erase_to_end(first, r, bg);
        } else {
            draw_cells(r, 0, cols);
        }
        unknown[static_cast<std::size_t>(r)] = false;
    }

    // ---- the ways ----

    void diff() {
        for (int r = area.first; r <= last_row(); ++r)
            if (!row_done(r)) diff_row(r);
    }

    // Spaces on black over window row wy from column wx, n cells.
    void black_run(int wx, int wy, int n) {
        if (n <= 0) return;
        out += cup(wx, wy).view();
        out.append(static_cast<std::size_t>(n), ' ');
    }

    // Without background colour erase the cleared window shows its default colour: the part
    // outside the model is written over in black.
    void paint_outside() {
        set_blank_bg(0, -1);
        const int right = area.left + cols;
        for (int wy = 0; wy < area.height; ++wy) {
            if (wy < area.top || wy >= area.top + area.count) {
                black_run(0, wy, area.width);
            } else {
                black_run(0, wy, area.left);
                black_run(right, wy, area.width - right);
            }
        }
        x = y = -1;
    }

    // Clears the window to black and draws next on it. The clear takes the black-background
    // attribute that most of next's text uses, so that the text needs no SGR of its own.
    void repaint() {
        const int common = common_black_attr(next);
        set_sgr(common >= 0 ? common & 0x7F : 0x07);
        if (opt.charset) out += g0_ascii;  // whatever the terminal had
        out += "\x1b[2J";
        shown.cells.fill(Cell{' ', 0x00});
        drew = true;
        if (!opt.bce) {
            unknown.set();
            paint_outside();
        }
        diff();
    }

    // Scrolls the shown rows up n (fewer than they are), as the model did: line feeds at the
    // bottom of the scrolling region, which bring in rows of the background set (of nothing
    // known without background colour erase).
    void scroll(int n) {
        const int bottom = last_row();
        const Cell corner = next.at(cols - 1, bottom);
        set_blank_bg(bg_of(corner.attr), sgr < 0 ? corner.attr : -1);
        out += cup(area.left, bottom - area.first + area.top).view();
        out.append(static_cast<std::size_t>(n), '\n');
        x = 0;
        y = bottom;
        if (!opt.line_moves) x = y = -1;  // LF may have gone to the window's column 1
        for (int r = area.first; r + n <= bottom; ++r)
            std::memcpy(&shown.at(0, r), &shown.at(0, r + n), cols * sizeof(Cell));
        for (int r = bottom - n + 1; r <= bottom; ++r) {
            std::fill(&shown.at(0, r), &shown.at(0, r) + cols, Cell{' ', static_cast<std::uint8_t>(bg_of(corner.attr) << 4)});
            unknown[static_cast<std::size_t>(r)] = !opt.bce;
        }
        drew = true;
    }

    // G0 back on ASCII, and the cursor at next's; whether the cursor had to move.
    bool finish() {
        if (lines) {
            out += g0_ascii;
            lines = false;
        }
        const std::size_t before = out.size();
        move(std::clamp(next.cx, 0, cols - 1), clamp_row(next.cy));
        return out.size() > before;
    }
};

// The rows of the area that show next's row byte for byte as they stand (by 0), or once the
// terminal has scrolled up by rows.
int rows_lined_up(const TermView& view, const Frame& next, int by) {
    int n = 0;
    for (int r = view.area.first; r + by < view.area.first + view.area.count; ++r)
        n += std::memcmp(&view.shown.at(0, r + by), &next.at(0, r), cols * sizeof(Cell)) == 0;
    return n;
}

// Whether the terminal is to scroll as the model did: where the window is as wide as the
// model (a scroll moves whole window rows), and scrolling lines up more rows than it finds.
// Without background colour erase the rows it brings in count against it: they show nothing
// known, and are written out whole.
bool scroll_first(const TermView& view, const Frame& next, int scrolled, const RenderOptions& opt) {
    if (scrolled <= 0 || scrolled >= view.area.count || view.area.width != cols) return false;
    const int brought_in = opt.bce ? 0 : scrolled;
    return rows_lined_up(view, next, scrolled) - brought_in > rows_lined_up(view, next, 0);
}

} // namespace

std::string sgr_for(int attr, const RenderOptions& opt) { return std::string(sgr_from_scratch(attr, opt).view()); }

std::string glyph_for(std::uint8_t b, const RenderOptions& opt) {
    if (!opt.charset) return std::string(cp437_glyph(b));
    std::string s(1, static_cast<char>(opt.charset->out[b]));
    if (opt.charset->line[b]) s = std::string(g0_line_drawing) + s + std::string(g0_ascii);
    return s;
}

std::string farewell(const Frame& f, const RenderOptions& opt) {
    std::string out;
    for (int y = 0, last_row = last_text_row(f); y <= last_row; ++y) {
        const int end = text_end(f, y);
        int sgr = -1;
        for (int x = 0; x < end; ++x) {
            Cell c = f.at(x, y);
            int attr = blank(c) ? c.attr & 0x7F : c.attr;  // a blank never blinks
            if (attr != sgr) {
                out += sgr_for(attr, opt);
                sgr = attr;
            }
            out += glyph_for(c.ch, opt);
        }
        out += opt.line_moves ? "\x1b[0m\r\n" : "\x1b[0m\x1b[G\n";
    }
    return out;
}

std::vector<std::string> size_notice_lines(int width, int height) {
    const std::string text = "Karvex needs an " + std::to_string(cols) + "x" + std::to_string(min_rows) +
                             " terminal; this one is " + std::to_string(width) + "x" +
                             std::to_string(height) + ".";
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<std::string> lines(1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view word(text.data() + pos, end - pos);
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > w) lines.emplace_back();
        else if (!lines.back().empty()) lines.back() += ' ';
        lines.back() += word;
        pos = end + 1;
    }
    return lines;
}

std::string size_notice(int width, int height, const RenderOptions& opt) {
    std::string out = "\x1b[0m\x1b[r\x1b[?25l\x1b[H\x1b[2J";
    const std::vector<std::string> lines = size_notice_lines(width, height);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += opt.line_moves ? "\r\n" : "\x1b[G\n";
        out += lines[i];
    }
    return out;
}

void render(TermView& view, const Frame& next, int scrolled, int bells,
            const RenderOptions& opt, std::string& out) {
    const std::size_t start = out.size();
    out += hide_cursor;  // taken out again where no cell is drawn
    const bool scroll = view.valid && scroll_first(view, next, scrolled, opt);
    Painter p(view, next, opt, out);
    if (!view.valid) {
        p.repaint();
    } else {
        if (scroll) p.scroll(scrolled);
        p.diff();
    }
    const bool moved = p.finish();
    if (!p.drew) out.erase(start, hide_cursor.size());
    if (p.drew || moved) out += show_cursor;
    view.shown = next;
    view.valid = true;
    view.sgr = p.sgr;
    if (bells > 0) out += '\a';
}

} // namespace con
