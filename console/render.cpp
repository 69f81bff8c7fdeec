// Renderer: turns the frame the terminal shows into the next one with as few bytes as it can.
// It draws only the cells whose look changed, picks the shortest cursor move and the smallest
// SGR change for each, and when the model scrolled it may make the terminal scroll as well.
// Several ways of drawing a frame (or a row) are tried and the shortest output is kept.
// Erasing is used only where it gives the cells' own background colour (the terminal fills
// with the current colour); colours never rely on the terminal's defaults.
#include "render.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "charset.h"
#include "cp437.h"

namespace con {
namespace {

// Blank cells look alike whatever their foreground and blink: only the background counts.
[[gnu::always_inline]] inline bool same_look(Cell a, Cell b) {
    if (a == b) return true;
    return blank(a) && blank(b) && bg_of(a.attr) == bg_of(b.attr);
}

// Whether the four cells from c are all blanks (bytes 0 and 32 are the two whose bits other
// than 0x20 are all clear).
[[gnu::always_inline]] inline bool all_blank(const Cell* c) {
    constexpr std::uint64_t bytes_not_blank =
        std::bit_cast<std::uint64_t>(std::array<std::uint8_t, 8>{0xDF, 0, 0xDF, 0, 0xDF, 0, 0xDF, 0});
    std::uint64_t w;
    std::memcpy(&w, c, sizeof w);
    return (w & bytes_not_blank) == 0;
}

// Does writing c's glyph with the SGR state standing for attribute sgr show c? Blanks are
// only ever drawn with blink off.
bool shows(int sgr, Cell c) {
    if (sgr < 0) return false;
    return blank(c) ? bg_of(sgr) == bg_of(c.attr) && !blink_of(sgr) : sgr == c.attr;
}

// Writes the decimal digits of v (0 or more) at d; the end of them.
[[gnu::always_inline]] inline char* put_number(char* d, int v) {
    if (v < 10) {
        *d++ = static_cast<char>('0' + v);
        return d;
    }
    if (v < 100) {
        *d++ = static_cast<char>('0' + v / 10);
        *d++ = static_cast<char>('0' + v % 10);
        return d;
    }
    char r[12];
    int n = 0;
    do r[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) > 0);
    while (n > 0) *d++ = r[--n];
    return d;
}

// An SGR sequence built in place, without allocating: CSI, its parameters, and room for
// the final byte.
struct Params {
    static constexpr std::size_t csi = 2;
    char bytes[48];  // the longest, 24-bit colours from scratch, takes 40
    std::size_t n = csi;
    Params() {
        bytes[0] = '\x1b';
        bytes[1] = '[';
    }
    bool empty() const { return n == csi; }
    // The parameters' size.
    std::size_t size() const { return n - csi; }
};

[[gnu::always_inline]] inline void add_param(Params& p, int v) {
    char* d = p.bytes + p.n;
    if (!p.empty()) *d++ = ';';
    p.n = static_cast<std::size_t>(put_number(d, v) - p.bytes);
}

// A glyph's UTF-8 bytes in a fixed four-byte slot (a code page 437 glyph takes 1 to 3),
// to be copied whole and counted by n.
struct PackedGlyph {
    char bytes[4];
    std::uint8_t n;
};

// The UTF-8 glyph of each code page 437 byte, looked up once.
struct GlyphTable {
    std::array<std::string_view, 256> of;
    std::array<PackedGlyph, 256> packed{};
    GlyphTable() {
        for (int b = 0; b < 256; ++b) {
            std::string_view g = cp437_glyph(static_cast<std::uint8_t>(b));
            of[static_cast<std::size_t>(b)] = g;
            PackedGlyph& p = packed[static_cast<std::size_t>(b)];
            p.n = static_cast<std::uint8_t>(std::min<std::size_t>(g.size(), sizeof p.bytes));
            std::memcpy(p.bytes, g.data(), p.n);
        }
    }
};
const GlyphTable& glyph_table() {
    static const GlyphTable table;
    return table;
}
const std::array<std::string_view, 256>& glyphs() { return glyph_table().of; }

// The bytes each cell byte's glyph takes in the output, 0 for the blanks (0 and 32), which
// are not counted as text.
const std::uint8_t* glyph_sizes(const RenderOptions& opt) {
    struct Sizes {
        std::uint8_t utf8[256], eight_bit[256];
        Sizes() {
            for (int b = 0; b < 256; ++b) {
                const bool blank_byte = b == 0 || b == ' ';
                utf8[b] = blank_byte ? 0 : static_cast<std::uint8_t>(glyphs()[static_cast<std::size_t>(b)].size());
                eight_bit[b] = blank_byte ? 0 : 1;
            }
        }
    };
    static const Sizes table;
    return opt.charset ? table.eight_bit : table.utf8;
}

void add_rgb(Params& p, int selector, int colour) {
    std::uint32_t rgb = cga_rgb[colour];  // the CGA palette, for terminals with 24-bit colours
    add_param(p, selector);
    add_param(p, 2);
    add_param(p, static_cast<int>(rgb >> 16));
    add_param(p, static_cast<int>((rgb >> 8) & 0xFF));
    add_param(p, static_cast<int>(rgb & 0xFF));
}

// Where bold stands in for bright: the ANSI colour and the bold of foreground fg. Dark grey
// goes out as light grey, since a bold black stays black in many terminals.
int bold_base(int fg) { return fg == 8 ? 7 : fg & 7; }
bool bold_on(int fg) { return fg > 8; }

[[gnu::always_inline]] inline void add_fg(Params& p, int fg, const RenderOptions& opt) {
    if (opt.truecolor) {
        add_rgb(p, 38, fg);
    } else if (opt.bright_sgr) {
        add_param(p, (fg >= 8 ? 90 : 30) + ansi_of_cga[fg & 7]);
    } else {
        if (bold_on(fg)) add_param(p, 1);
        add_param(p, 30 + ansi_of_cga[bold_base(fg)]);
    }
}

[[gnu::always_inline]] inline void add_bg(Params& p, int bg, const RenderOptions& opt) {
    if (opt.truecolor) add_rgb(p, 48, bg);
    else add_param(p, 40 + ansi_of_cga[bg]);
}

// SGR parameters setting every part of attr from scratch.
[[gnu::always_inline]] inline Params full_params(int attr, const RenderOptions& opt) {
    Params p;
    add_param(p, 0);
    add_fg(p, fg_of(attr), opt);
    add_bg(p, bg_of(attr), opt);
    if (blink_of(attr)) add_param(p, 5);
    return p;
}

// SGR parameters changing only the parts of from that differ in to.
[[gnu::always_inline]] inline Params delta_params(int from, int to, const RenderOptions& opt) {
    Params p;
    int f0 = fg_of(from), f1 = fg_of(to);
    if (opt.truecolor || opt.bright_sgr) {
        if (f0 != f1) add_fg(p, f1, opt);
    } else {
        if (bold_on(f0) != bold_on(f1)) add_param(p, bold_on(f1) ? 1 : 22);
        if (bold_base(f0) != bold_base(f1)) add_param(p, 30 + ansi_of_cga[bold_base(f1)]);
    }
    if (bg_of(from) != bg_of(to)) add_bg(p, bg_of(to), opt);
    if (blink_of(from) != blink_of(to)) add_param(p, blink_of(to) ? 5 : 25);
    return p;
}

void add_sgr(std::string& out, Params& p) {
    p.bytes[p.n++] = 'm';
    out.append(p.bytes, p.n);
}

// Appends the shortest SGR sequence taking the state from attribute from (-1 unknown) to to.
void add_sgr_seq(std::string& out, int from, int to, const RenderOptions& opt) {
    if (from == to) return;
    Params p = full_params(to, opt);
    if (from >= 0) {
        Params d = delta_params(from, to, opt);
        if (d.empty()) return;  // the two look the same here
        if (d.size() < p.size()) return add_sgr(out, d);
    }
    add_sgr(out, p);
}

// The sequences below are built in a small buffer and appended whole.
void add_csi_n(std::string& s, int n, char final) {
    char b[16] = {'\x1b', '['};
    char* d = b + 2;
    if (n != 1) d = put_number(d, n);
    *d++ = final;
    s.append(b, static_cast<std::size_t>(d - b));
}

// Absolute move to 0-based window column x, row y; defaults (1) are left out.
void add_cup(std::string& s, int x, int y) {
    char b[32] = {'\x1b', '['};
    char* d = b + 2;
    if (y != 0) d = put_number(d, y + 1);
    if (x != 0) {
        *d++ = ';';
        d = put_number(d, x + 1);
    }
    *d++ = 'H';
    s.append(b, static_cast<std::size_t>(d - b));
}

int digits(int v) { return v < 10 ? 1 : v < 100 ? 2 : 3; }

// The length of cup(x, y).
std::size_t cup_size(int x, int y) {
    return static_cast<std::size_t>(3 + (y != 0 ? digits(y + 1) : 0) + (x != 0 ? 1 + digits(x + 1) : 0));
}

// The length of CSI n final (the default 1 left out).
std::size_t csi_size(int n) { return static_cast<std::size_t>(n != 1 ? 3 + digits(n) : 3); }

constexpr char g0_ascii[] = "\x1b(B";
constexpr char g0_lines[] = "\x1b(0";

// How one way drew one row: the state it found (cursor, SGR, G0, the row's cells and what
// of them was unknown), where its bytes lie in its output, and the state it left. What a
// row's drawing writes depends on nothing else, so another way that comes to the row in
// the same state can take those bytes instead of drawing it again. (Left uninitialised
// until logged: each frame sets up three logs.)
struct RowLog {
    int x, y, sgr;
    bool lines;
    unsigned char before[cols * sizeof(Cell)];
    std::bitset<cols> unknown_before;
    std::size_t begin, end;
    int x_after, y_after, sgr_after;
    bool lines_after, drew;
};
struct RowLogs {
    std::bitset<rows> valid;
    union {
        RowLog row[rows];
    };
    RowLogs() {}
};

// The terminal as the renderer drives it: its cells, cursor and SGR state, and the bytes so
// far. Coordinates are the model's; area places them in the window.
struct Painter {
    const Frame* next = nullptr;
    const RenderOptions* opt = nullptr;
    const std::array<std::string_view, 256>* utf8 = &glyphs();
    const std::array<PackedGlyph, 256>* packed = &glyph_table().packed;
    Area area;
    // The cells the terminal shows. A row is read from the frame the way started from until
    // the way first changes it; from then on from a copy of its own, in mine.
    const Frame* from = nullptr;
    std::bitset<rows> own{};
    // Rows of from known to hold the same bytes as next's (0: none known).
    std::uint32_t same_as_next = 0;  // bit r: row r
    union Rows {
        Rows() {}  // nothing: a row is filled when the way first writes it
        Cell at[rows][cols];
    } rows_of_mine;
    Cell (&mine)[rows][cols] = rows_of_mine.at;
    std::bitset<cols * rows> unknown{}; // cells whose look is not known (erased without BCE)
    int x = -1, y = -1; // cursor; -1: unknown
    int sgr = -1;
    bool lines = false; // G0 holds the line-drawing set
    bool drew = false;  // cells were written or erased
    bool moved = false; // the cursor was moved to its place at the end
    std::string out{};
    // Drawing stops once out is longer than this: another way is known to be shorter.
    std::size_t limit = std::string::npos;
    // Where this way logs its rows, and the ways drawn before it, whose rows it may take.
    RowLogs* log = nullptr;
    std::array<const Painter*, 2> earlier{};

    Painter(const Frame& next_frame, const RenderOptions& options, const Area& where, const Frame& start)
        : next(&next_frame), opt(&options), area(where), from(&start) {}
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    static std::size_t index(int cx, int cy) { return static_cast<std::size_t>(cy * cols + cx); }

    // Row r as the terminal shows it, to read.
    const Cell* row(int r) const { return own[static_cast<std::size_t>(r)] ? mine[r] : &from->at(0, r); }
    // Row r, to change.
    Cell* row_to_change(int r) {
        if (!own[static_cast<std::size_t>(r)]) {
            std::memcpy(mine[r], &from->at(0, r), sizeof mine[r]);
            own[static_cast<std::size_t>(r)] = true;
        }
        return mine[r];
    }

    // Whether the cell must be drawn. Where erasing fills with the set colour nothing is ever
    // unknown.
    bool changed(int cx, int cy) const {
        return (!opt->bce && unknown[index(cx, cy)]) || !same_look(row(cy)[cx], next->at(cx, cy));
    }

    // Whether cell byte b goes out through the line-drawing set.
    bool line_glyph(std::uint8_t b) const { return opt->charset && opt->charset->line[b]; }

    void glyph(std::uint8_t b) {
        if (!opt->charset) {
            out += (*utf8)[b];
            return;
        }
        bool want = opt->charset->line[b];
        if (want != lines) {
            out += want ? g0_lines : g0_ascii;
            lines = want;
        }
        out += static_cast<char>(opt->charset->out[b]);
    }

    // Whether the unchanged cells [from, to) of row r can be rewritten in the current SGR
    // state, and the size of their glyphs.
    bool overwrite_size(int from, int to, int r, std::size_t& size) const {
        size = 0;
        for (int c = from; c < to; ++c) {
            Cell n = next->at(c, r);
            if (changed(c, r) || !shows(sgr, n) || line_glyph(n.ch) != lines) return false;
            size += opt->charset ? 1 : (*utf8)[n.ch].size();
        }
        return true;
    }

    // The size of horizontal(a, b, r) for b > a, without building it.
    std::size_t forward_size(int a, int b, int r) const {
        const std::size_t csi = csi_size(b - a);
        std::size_t s;
        if (b - a < static_cast<int>(csi) && overwrite_size(a, b, r, s) && s < csi) return s;
        return csi;
    }

    // Appends to o the shortest way from column a to column b > a on row r: CSI C, or the
    // cells between rewritten when that is shorter.
    void forward(int a, int b, int r, std::string& o) const {
        const std::size_t csi = csi_size(b - a);
        std::size_t s;
        if (b - a < static_cast<int>(csi) && overwrite_size(a, b, r, s) && s < csi) {
            for (int c = a; c < b; ++c) {
                const std::uint8_t ch = next->at(c, r).ch;
                if (opt->charset) o += static_cast<char>(opt->charset->out[ch]);
                else o += (*utf8)[ch];
            }
        } else {
            add_csi_n(o, b - a, 'C');
        }
    }

    // The size of the shortest way from column a to column b on row r.
    std::size_t horizontal_size(int a, int b, int r) const {
        if (a == b) return 0;
        if (b < a) return csi_size(a - b);
        return forward_size(a, b, r);
    }

    // Appends the shortest way from column a to column b on row r (the cursor is already
    // on r): CSI D back, or forward.
    void add_horizontal(int a, int b, int r) {
        if (b < a) add_csi_n(out, a - b, 'D');
        else if (b > a) forward(a, b, r, out);
    }

    void move(int tx, int ty) {
        if (x != tx || y != ty) move_to(tx, ty);
    }

    void move_to(int tx, int ty) {
        const int wx = tx + area.left, wy = ty - area.first + area.top;
        if (x >= 0 && ty == y && tx > x) {
            // Forward on the row (the common case): the same choice, by the sizes alone.
            const std::size_t by_cup = cup_size(wx, wy), ahead = forward_size(x, tx, ty);
            std::size_t best_size = by_cup;
            int way = 0;  // 0 cup, 1 from here, 2 from column 1
            if (ahead < best_size) {
                best_size = ahead;
                way = 1;
            }
            if (x != 0 && area.left == 0 && opt->line_moves && 1 + forward_size(0, tx, ty) < best_size) way = 2;
            if (way == 0) {
                add_cup(out, wx, wy);
            } else if (way == 1) {
                forward(x, tx, ty, out);
            } else {
                out += '\r';
                forward(0, tx, ty, out);
            }
            x = tx;
            return;
        }
        // The absolute move unless a relative one is shorter: the vertical part (LF or CSI B
        // down, CSI A up) and then the horizontal one from where the cursor stands, or CR,
        // the vertical part and the horizontal one from column 1. Sizes first; only the one
        // that stays is built.
        std::size_t best_size = cup_size(wx, wy);
        int way = 0;  // 0 cup, 1 from here, 2 from column 1
        std::size_t down = 0, up = 0;  // the vertical part: rows and its size
        bool line_feeds = false;
        if (x >= 0) {
            std::size_t vertical = 0;
            if (ty > y) {
                // LF only moves down here: it goes out from rows above ty, never from the
                // bottom row. It stays unless CSI B is shorter.
                down = static_cast<std::size_t>(ty - y);
                const std::size_t csi = csi_size(ty - y);
                line_feeds = opt->line_moves && down <= csi;
                vertical = line_feeds ? down : csi;
            } else if (ty < y) {
                up = static_cast<std::size_t>(y - ty);
                vertical = csi_size(y - ty);
            }
            const std::size_t here = vertical + horizontal_size(x, tx, ty);
            if (here < best_size) {
                best_size = here;
                way = here > 0 ? 1 : 0;
            }
            // CR goes to the window's column 1, which is the model's only when not centred.
            if (x != 0 && area.left == 0 && opt->line_moves && 1 + vertical + horizontal_size(0, tx, ty) < best_size)
                way = 2;
        }
        if (way == 0) {
            add_cup(out, wx, wy);
        } else {
            if (way == 2) out += '\r';
            if (line_feeds) out.append(down, '\n');
            else if (down > 0) add_csi_n(out, ty - y, 'B');
            else if (up > 0) add_csi_n(out, y - ty, 'A');
            add_horizontal(way == 2 ? 0 : x, tx, ty);
        }
        x = tx;
        y = ty;
    }

    void set_sgr(int attr) {
        if (attr == sgr) return;
        add_sgr_seq(out, sgr, attr, *opt);
        sgr = attr;
    }

    // Gets the background of bg right for blank cells, blink off (a blank erased or written
    // with blink set shows as a block in some terminals), keeping the rest of the state when
    // it can; like is a cell drawn soon after whose attribute is worth taking at once.
    void set_blank_bg(int bg, int like) {
        if (sgr >= 0 && bg_of(sgr) == bg && !blink_of(sgr)) return;
        if (like >= 0 && bg_of(like) == bg && !blink_of(like)) set_sgr(like);
        else if (sgr >= 0) set_sgr((sgr & 0x0F) | (bg << 4));
        else set_sgr(bg << 4 | 0x07);
    }

    // The attribute of the first changed non-blank cell of row r from column c on (-1:
    // none): a blank drawn before it may take it at once.
    int ahead_of(int c, int r) const {
        for (; c < cols; ++c) {
            Cell n = next->at(c, r);
            if (!blank(n) && changed(c, r)) return n.attr;
        }
        return -1;
    }

    // Draws cell (cx, cy).
    void put(int cx, int cy) {
        Cell n = next->at(cx, cy);
        move(cx, cy);
        if (blank(n)) {
            const int bg = bg_of(n.attr);
            if (!shows(sgr, n)) {
                int like = ahead_of(cx + 1, cy);
                set_blank_bg(bg, like >= 0 ? like : (sgr < 0 ? n.attr : -1));
            }
        } else {
            set_sgr(n.attr);
        }
        glyph(n.ch);
        row_to_change(cy)[cx] = n;
        if (!opt->bce) unknown[index(cx, cy)] = false;
        drew = true;
        if (cx + 1 < cols) {
            x = cx + 1;
        } else {
            x = y = -1; // past column 80 the cursor may stand anywhere: move absolutely next
        }
    }

    // Whether cell n goes out as its glyph alone where the cursor stands: the SGR state
    // and the character set show it.
    bool glyph_only(Cell n) const { return shows(sgr, n) && line_glyph(n.ch) == lines; }

    // Draws the changed cells of row r from column c (the cursor's) while each needs only
    // its glyph; the column after the last one drawn. Everything the loop reads is held in
    // locals: the cell and output stores are byte stores, which could alias any member.
    int run(int r, int c, int to) {
        const Cell* want = &next->at(0, r);
        Cell* have = row_to_change(r);
        const bool bce = opt->bce;
        const Charset* cs = opt->charset;
        const int state = sgr;
        const bool g0_lines = lines;
        const int start = c;
        // Where the run ends: the first cell is drawn, and each after it that is changed and
        // needs only its glyph too.
        for (++c; c < to; ++c) {
            const Cell nc = want[c];
            const bool differs = (!bce && unknown[index(c, r)]) || !same_look(have[c], nc);
            if (!differs || !shows(state, nc) || (cs && cs->line[nc.ch] != g0_lines)) break;
        }
        char buf[cols * sizeof(PackedGlyph::bytes) + sizeof(PackedGlyph::bytes)];
        std::size_t n = 0;
        if (cs) {
            for (int i = start; i < c; ++i) buf[n++] = static_cast<char>(cs->out[want[i].ch]);
        } else {
            const PackedGlyph* pg = packed->data();
            for (int i = start; i < c; ++i) {
                const PackedGlyph& g = pg[want[i].ch];
                std::memcpy(buf + n, g.bytes, sizeof g.bytes);
                n += g.n;
            }
        }
        std::memcpy(have + start, want + start, static_cast<std::size_t>(c - start) * sizeof(Cell));
        if (!bce)
            for (int i = start; i < c; ++i) unknown[index(i, r)] = false;
        out.append(buf, n);
        drew = true;
        if (c < cols) x = c;
        else x = y = -1;
        return c;
    }

    void diff_cells(int r, int from, int to) {
        const Cell* want = &next->at(0, r);
        const bool bce = opt->bce;
        // Cells that hold the same bytes are never drawn (with erasing in the set colour
        // nothing is unknown): eight at a time, those at both ends are left out, and those
        // after a cell the same.
        auto same8 = [&](int c) { return std::memcmp(row(r) + c, want + c, 8 * sizeof(Cell)) == 0; };
        if (bce) {
            while (from + 8 <= to && same8(from)) from += 8;
            while (to - 8 >= from && same8(to - 8)) to -= 8;
        }
        for (int c = from; c < to;) {
            if (!changed(c, r)) {
                if (bce && row(r)[c] == want[c])
                    while (c + 9 <= to && same8(c + 1)) c += 8;
                ++c;
            } else if (x == c && y == r && glyph_only(want[c])) {
                c = run(r, c, to);
            } else {
                put(c, r);
                ++c;
            }
        }
    }

    // Erasing to the end of the line gives the right colours: the terminal fills with the
    // background set, and the window has nothing right of the model or that is black too.
    bool may_erase(int bg) const { return opt->bce && (bg == 0 || area.left + cols >= area.width); }

    // Whether row r of the terminal already shows row r of next (each cell its same bytes).
    bool row_same(int r) const {
        if (std::memcmp(row(r), &next->at(0, r), cols * sizeof(Cell)) != 0) return false;
        if (opt->bce) return true;  // nothing is unknown where erasing fills with the colour
        for (int c = 0; c < cols; ++c)
            if (unknown[index(c, r)]) return false;
        return true;
    }

    // Row r, which diff() has found not the same.
    void diff_row(int r) {
        // Where next's row ends in blanks of one background, erasing that tail may be shorter.
        int tail = cols;
        int bg = bg_of(next->at(cols - 1, r).attr);
        while (tail > 0 && blank(next->at(tail - 1, r)) && bg_of(next->at(tail - 1, r).attr) == bg) --tail;
        int first = tail;
        while (first < cols && !changed(first, r)) ++first;
        if (first == cols || cols - first < 4 || !may_erase(bg)) {
            diff_cells(r, 0, cols);
            return;
        }
        // Both ways draw the cells before the tail alike; then the tail drawn cell by cell,
        // or erased from the same state (CSI K fills with the current background, up to
        // the window's edge): the shorter one stays.
        diff_cells(r, 0, first);
        const std::size_t at = out.size();
        const int x0 = x, y0 = y, sgr0 = sgr;
        const bool lines0 = lines;
        diff_cells(r, first, cols);
        const std::size_t drawn_end = out.size();
        const int x1 = x, y1 = y, sgr1 = sgr;
        const bool lines1 = lines, drew1 = drew;
        // The move looks at the cells before first only, which the drawing left as they were.
        x = x0;
        y = y0;
        sgr = sgr0;
        lines = lines0;
        move(first, r);
        set_blank_bg(bg, -1);
        out += "\x1b[K";
        if (out.size() - drawn_end < drawn_end - at) {
            out.erase(at, drawn_end - at);
            Cell* have = row_to_change(r);
            for (int i = first; i < cols; ++i) {
                have[i] = Cell{' ', static_cast<std::uint8_t>(bg << 4)};
                unknown[index(i, r)] = false;
            }
            drew = true;
        } else {
            out.resize(drawn_end);
            x = x1;
            y = y1;
            sgr = sgr1;
            lines = lines1;
            drew = drew1;
        }
    }

    std::bitset<cols> row_unknown(int r) const {
        std::bitset<cols> b;
        if (!opt->bce)  // with it nothing is ever unknown
            for (int c = 0; c < cols; ++c) b[static_cast<std::size_t>(c)] = unknown[index(c, r)];
        return b;
    }

    // Takes row r as an earlier way drew it, when that way found it in this one's state.
    bool take_row(int r) {
        for (const Painter* p : earlier) {
            if (!p || !p->log) continue;
            if (!p->log->valid[static_cast<std::size_t>(r)]) continue;
            const RowLog& l = p->log->row[static_cast<std::size_t>(r)];
            if (l.x != x || l.y != y || l.sgr != sgr || l.lines != lines) continue;
            if (std::memcmp(l.before, row(r), cols * sizeof(Cell)) != 0) continue;
            if (l.unknown_before != row_unknown(r)) continue;
            const std::size_t begin = out.size();
            out.append(p->out, l.begin, l.end - l.begin);
            std::memcpy(mine[r], p->row(r), sizeof mine[r]);
            own[static_cast<std::size_t>(r)] = true;
            if (!opt->bce)
                for (int c = 0; c < cols; ++c) unknown[index(c, r)] = p->unknown[index(c, r)];
            x = l.x_after;
            y = l.y_after;
            sgr = l.sgr_after;
            lines = l.lines_after;
            drew = drew || l.drew;
            if (log) {
                log->valid[static_cast<std::size_t>(r)] = true;
                RowLog& mine = log->row[static_cast<std::size_t>(r)];
                mine = l;
                mine.begin = begin;
                mine.end = out.size();
            }
            return true;
        }
        return false;
    }

    void diff() {
        // The rows still read from the frame shown that are known to be next's already: the
        // same without comparing again (and nothing of them is unknown, which only the whole
        // window and the scroll make cells, and those take every row as their own).
        const std::uint32_t area_rows = ((1u << area.count) - 1) << area.first;
        std::uint32_t todo = area_rows & ~(same_as_next & ~static_cast<std::uint32_t>(own.to_ulong()));
        // Rows in order, as long as the way is not beyond its limit.
        for (; todo != 0 && out.size() <= limit; todo &= todo - 1) {
            const int r = std::countr_zero(todo);
            if (row_same(r) || take_row(r)) continue;  // a row the same draws nothing
            RowLog* l = log ? &log->row[static_cast<std::size_t>(r)] : nullptr;
            if (l) {
                l->x = x;
                l->y = y;
                l->sgr = sgr;
                l->lines = lines;
                std::memcpy(l->before, row(r), cols * sizeof(Cell));
                l->unknown_before = row_unknown(r);
                l->begin = out.size();
            }
            const bool drew_before = drew;
            drew = false;
            diff_row(r);
            if (l) {
                l->end = out.size();
                l->x_after = x;
                l->y_after = y;
                l->sgr_after = sgr;
                l->lines_after = lines;
                l->drew = drew;
                log->valid[static_cast<std::size_t>(r)] = true;
            }
            drew = drew_before || drew;
        }
    }

    // Spaces on black over window row wy from column wx, n cells.
    void black_run(int wx, int wy, int n) {
        if (n <= 0) return;
        add_cup(out, wx, wy);
        out.append(static_cast<std::size_t>(n), ' ');
    }

    // Without background colour erase the cleared window shows its default colour: the
    // part outside the model is written over in black, the model's cells are unknown.
    void paint_outside() {
        set_blank_bg(0, -1);
        int right = area.left + cols;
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

    // Clears the window to a black background and draws next on it; prefer is the
    // black-background attribute to clear with when the state has none (-1: light grey).
    void full(int prefer) {
        if (sgr < 0 || bg_of(sgr) != 0 || blink_of(sgr)) set_sgr(prefer >= 0 ? prefer & 0x7F : 0x07);
        if (opt->charset) {
            out += g0_ascii; // whatever the terminal had
            lines = false;
        }
        out += "\x1b[2J";
        std::fill(&mine[0][0], &mine[0][0] + rows * cols, Cell{' ', 0x00});
        own.set();
        if (opt->bce) {
            unknown.reset();
        } else {
            unknown.set();
            paint_outside();
        }
        drew = true;
        diff();
    }

    // Scrolls the terminal up n rows (1-24) from the model's bottom row, filling in
    // background bg (or with unknown colours, without background colour erase).
    void scroll(int n, int bg) {
        set_blank_bg(bg, sgr < 0 ? next->at(cols - 1, rows - 1).attr : -1);
        add_cup(out, area.left, rows - 1 - area.first + area.top);
        out.append(static_cast<std::size_t>(n), '\n');
        x = 0;
        y = rows - 1;
        if (!opt->line_moves) x = y = -1;  // LF may have gone to the window's column 1
        // Row r takes row r + n, which is read before its own turn comes.
        for (int r = 0; r + n < rows; ++r) std::memcpy(mine[r], row(r + n), sizeof mine[r]);
        std::fill(mine[rows - n], &mine[0][0] + rows * cols, Cell{' ', static_cast<std::uint8_t>(bg << 4)});
        own.set();
        unknown >>= static_cast<std::size_t>(n * cols);  // bit i is cell i: shifts towards row 1
        if (!opt->bce)
            for (std::size_t i = static_cast<std::size_t>((rows - n) * cols); i < unknown.size(); ++i) unknown[i] = true;
        drew = true;
    }
};

// Room for one way's painter, made only when the way is drawn (the painter is large, and
// clearing the room for each way would cost more than a small change takes to draw).
class Slot {
public:
    Slot() {}
    ~Slot() {
        if (made) painter.~Painter();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    Painter& make(const Frame& next, const RenderOptions& opt, const Area& area, const Frame& start) {
        new (&painter) Painter(next, opt, area, start);
        made = true;
        return painter;
    }
    explicit operator bool() const { return made; }
    Painter& operator*() { return painter; }
    Painter* operator->() { return &painter; }

private:
    union {
        Painter painter;
    };
    bool made = false;
};

// The attribute with a black background that most of next's text uses, or -1.
int common_black_attr(const Frame& next) {
    // Counted a run of one attribute at a time: text comes in long runs of one colour.
    int count[256] = {};
    int run_attr = -1, run = 0;
    for (Cell c : next.cells) {
        if (blank(c) || bg_of(c.attr) != 0) continue;
        if (c.attr == run_attr) {
            ++run;
            continue;
        }
        if (run_attr >= 0) count[run_attr] += run;
        run_attr = c.attr;
        run = 1;
    }
    if (run_attr >= 0) count[run_attr] += run;
    int best = -1;
    for (int a = 0; a < 256; ++a)
        if (count[a] > 0 && (best < 0 || count[a] > count[best])) best = a;
    return best;
}

} // namespace

std::string sgr_for(int attr, const RenderOptions& opt) {
    std::string s;
    Params p = full_params(attr, opt);
    add_sgr(s, p);
    return s;
}

std::string glyph_for(std::uint8_t b, const RenderOptions& opt) {
    if (!opt.charset) return std::string(cp437_glyph(b));
    std::string s(1, static_cast<char>(opt.charset->out[b]));
    if (opt.charset->line[b]) s = g0_lines + s + g0_ascii;
    return s;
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
    const std::string text = "Karvex needs an " + std::to_string(cols) + "x" + std::to_string(rows - 1) +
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
    // The rows the terminal already shows byte for byte: compared once, for every way and
    // for bringing view.shown up to date at the end.
    // Compared five rows at a time first: most frames change a few rows.
    static_assert(rows <= 32);
    std::uint32_t same = 0;  // bit r: row r
    if (view.valid) {
        constexpr int block = 5;
        static_assert(rows % block == 0);
        for (int r = 0; r < rows; r += block) {
            if (std::memcmp(&view.shown.at(0, r), &next.at(0, r), block * cols * sizeof(Cell)) == 0) {
                same |= ((1u << block) - 1) << r;
                continue;
            }
            for (int k = r; k < r + block; ++k)
                if (std::memcmp(&view.shown.at(0, k), &next.at(0, k), cols * sizeof(Cell)) == 0) same |= 1u << k;
        }
    }

    int cx = std::clamp(next.cx, 0, cols - 1);
    int cy = std::clamp(next.cy, view.area.first, view.area.first + view.area.count - 1);
    auto finish = [&](Painter& p) {
        if (p.lines) {
            p.out += g0_ascii;
            p.lines = false;
        }
        std::size_t drawn = p.out.size();
        p.move(cx, cy);
        p.moved = p.out.size() > drawn;
    };

    // The whole window drawn anew, the changed cells drawn where they stand, and (after the
    // model scrolled) the terminal scrolled before that: the shortest is kept, ties going to
    // the changed cells, then to the whole window. A way stops drawing once it is longer
    // than one that it could only beat by being shorter (or as short), and is not tried at
    // all when the glyphs it must write are already too many.
    constexpr std::size_t none = std::string::npos;
    // Draws one way into p, which starts from the terminal as view knows it; its size, or
    // none once beyond limit. Each way logs its rows, and takes those an earlier way drew
    // from the same state. The ways' output buffers are kept from one frame to the next, so
    // that a frame allocates nothing once they have grown.
    std::array<RowLogs, 3> logs;
    thread_local std::array<std::string, 3> buffers;
    std::size_t ways = 0;
    std::array<const Painter*, 2> earlier{};
    auto drawn = [&](Slot& p, std::size_t limit, auto how) {
        p.make(next, opt, view.area, view.shown);
        if (view.valid) {
            p->x = std::clamp(view.shown.cx, 0, cols - 1);
            p->y = std::clamp(view.shown.cy, view.area.first, view.area.first + view.area.count - 1);
            p->sgr = view.sgr;
            p->same_as_next = same;
        }
        p->out.swap(buffers[ways]);
        p->out.clear();
        p->out.reserve(4096);
        p->log = &logs[ways++];
        p->earlier = earlier;
        earlier[1] = earlier[0];
        earlier[0] = &*p;
        how(*p);
        if (p->out.size() <= limit) finish(*p);
        return p->out.size() <= limit ? p->out.size() : none;
    };
    auto whole = [&](Painter& p) { p.full(common_black_attr(next)); };
    Slot s, plain, full;
    const Painter* chosen = nullptr;
    if (!view.valid) {
        drawn(full, none, whole);
        chosen = &*full;
    } else {
        // Whether a way must write more than limit bytes: the glyphs of the non-blank cells
        // it draws (all of next's, or those that changed, from the frame shown or from it
        // scrolled), a byte to reach each row with something to draw after the first, and a
        // byte to get past each stretch of cells left alone between two it draws (any move
        // takes one at least; a non-blank cell is never in the erased tail of its row).
        // The whole window adds its CSI 2 J, the scrolled one its CUP and line feeds.
        enum class Way { whole, changed, scrolled };
        // The bytes of each byte's glyph.
        const std::uint8_t* sizes = glyph_sizes(opt);
        const int scroll_bg = bg_of(next.at(cols - 1, rows - 1).attr);
        auto beyond = [&](Way way, std::size_t limit) {
            if (limit == none) return false;
            std::size_t least = way == Way::whole ? 4 : way == Way::scrolled ? 3 + static_cast<std::size_t>(scrolled) : 0;
            const Cell scrolled_in{' ', static_cast<std::uint8_t>(scroll_bg << 4)};
            bool first_row = true;
            for (int r = view.area.first; r < view.area.first + view.area.count; ++r) {
                const Cell* row = &next.at(0, r);
                // What the row shows before it is drawn; nullptr: nothing known, all drawn.
                const Cell* was = nullptr;
                bool blank_row = false;
                if (way == Way::changed) {
                    if (same >> r & 1) continue;
                    was = &view.shown.at(0, r);
                }
                else if (way == Way::scrolled && r + scrolled < rows) was = &view.shown.at(0, r + scrolled);
                else if (way == Way::scrolled) blank_row = opt.bce;  // else not known
                std::size_t bytes = 0, gaps = 0;
                bool any = false;
                if (way == Way::whole) {
                    // Blanks may be drawn too, but each one drawn takes a byte.
                    bool seen = false, gap = false;
                    for (int c = 0; c < cols; ++c) {
                        if (c + 4 <= cols && all_blank(row + c)) {
                            gap = seen;  // four blanks: no bytes, and a gap once text was seen
                            c += 3;
                            continue;
                        }
                        const std::size_t n = sizes[row[c].ch];  // 0 for a blank
                        bytes += n;
                        if (n == 0) {
                            gap = seen;
                        } else {
                            if (gap) ++gaps;
                            seen = true;
                            gap = false;
                            // The counts only grow: once beyond, the rest need not be seen.
                            if (least + bytes + gaps > limit) return true;
                        }
                    }
                    any = bytes > 0;
                } else if (!was && !blank_row) {
                    for (int c = 0; c < cols; ++c) bytes += sizes[row[c].ch];
                    any = true;
                } else {
                    if (was && std::memcmp(row, was, cols * sizeof(Cell)) == 0) continue;
                    bool seen = false, gap = false;
                    for (int c = 0; c < cols; ++c) {
                        if (same_look(was ? was[c] : scrolled_in, row[c])) {
                            gap = seen;
                            continue;
                        }
                        const std::size_t n = sizes[row[c].ch];
                        if (gap && n > 0) ++gaps;
                        any = seen = true;
                        gap = false;
                        bytes += n;
                    }
                }
                least += bytes + gaps;
                if (any && !first_row) ++least;
                first_row = first_row && !any;
                if (least > limit) return true;
            }
            return false;
        };
        // Scrolling moves whole window rows: only where the window is as wide as the model.
        const bool may_scroll = scrolled > 0 && scrolled < rows && view.area.width == cols;
        auto scrolled_way = [&](Painter& p) {
            p.scroll(scrolled, scroll_bg);
            p.diff();
        };
        auto diff_way = [](Painter& p) { p.diff(); };
        // The changed cells win ties with the others. Either of the two is drawn first and
        // the other only up to the size that would beat it, which chooses the same way
        // whichever goes first: after a short scroll the scrolled way first (it is likely
        // to be short, and the changed cells may then be ruled out by their glyphs alone),
        // after a long one the changed cells (little is left to scroll with).
        std::size_t s_size = none, plain_size = none;
        if (may_scroll && scrolled <= rows / 2) {
            s_size = drawn(s, none, scrolled_way);
            plain_size = beyond(Way::changed, s_size) ? none : drawn(plain, s_size, diff_way);
        } else {
            plain_size = drawn(plain, none, diff_way);
            if (may_scroll && plain_size > 0 && !beyond(Way::scrolled, plain_size - 1))
                s_size = drawn(s, plain_size - 1, scrolled_way);
        }
        const bool s_wins = s_size != none && (plain_size == none || s_size < plain_size);
        // The whole window matters when shorter than the changed cells and not longer than s.
        std::size_t full_limit = std::min(plain_size == none ? none : plain_size - 1, s_size);
        if (plain_size == 0) full_limit = 0;
        std::size_t full_size = none;
        if (!beyond(Way::whole, full_limit)) full_size = drawn(full, full_limit, whole);
        chosen = full_size != none ? &*full : s_wins ? &*s : &*plain;
    }
    const Painter& best = *chosen;

    if (best.drew || best.moved) {
        if (best.drew) out += "\x1b[?25l";
        out += best.out;
        out += "\x1b[?25h";
    }
    std::size_t way = 0;
    for (Slot* p : {&s, &plain, &full})
        if (*p) (*p)->out.swap(buffers[way++]);
    if (view.valid) {
        for (std::uint32_t changed = ~same & ((1u << rows) - 1); changed != 0; changed &= changed - 1) {
            const int r = std::countr_zero(changed);
            std::memcpy(&view.shown.at(0, r), &next.at(0, r), cols * sizeof(Cell));
        }
        view.shown.cx = next.cx;
        view.shown.cy = next.cy;
    } else {
        view.shown = next;
    }
    view.valid = true;
    view.sgr = best.sgr;
    if (bells > 0) out += '\a';
}

} // namespace con
