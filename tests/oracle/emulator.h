// An emulated terminal (libvterm) that output is fed to, read back as text rows or cell by
// cell as glyphs and CGA colours. For the renderer's tests and fuzz target (set up as the
// terminal module leaves a terminal while running) and for the real program on a
// pseudo-terminal (a fresh terminal with an alternate screen). Header only; link libvterm
// and the console library.
//
//   oracle::Emulator vt;                    // fresh, 25x80 (or Emulator(rows, cols))
//   oracle::Emulator vt(oracle::running);   // scrolling region rows 1-25, autowrap off
//   vt.eight_bit();                         // ISO 8859-1 bytes instead of UTF-8
//   vt.feed(bytes); vt.row(y) (1-based, UTF-8, no trailing blanks); vt.contains(text);
//   vt.text(); vt.cursor_visible(); vt.alt_screen();
//   vt.mismatch(frame)   // "" when it shows frame: every glyph and colour, the cursor
//   vt.snapshot()        // every cell as it shows, to tell whether output changed any
#pragma once
#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cell.h"
#include "cp437.h"

namespace oracle {

// The modes the terminal module sets while the program runs.
struct Running {};
inline constexpr Running running{};

class Emulator {
public:
    explicit Emulator(int rows = con::rows, int cols = con::cols) : rows_(rows), cols_(cols) {
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
            auto* self = static_cast<Emulator*>(user);
            if (prop == VTERM_PROP_CURSORVISIBLE) self->visible_ = val->boolean;
            if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = val->boolean;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    explicit Emulator(Running) : Emulator() { feed("\x1b[1;25r\x1b[?7l"); }
    ~Emulator() { vterm_free(vt_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void feed(std::string_view bytes) {
        if (!latin1_) {
            vterm_input_write(vt_, bytes.data(), bytes.size());
            return;
        }
        std::string u;
        for (char ch : bytes) {
            auto b = static_cast<unsigned char>(ch);
            if (b < 0x80) {
                u += ch;
            } else {
                u += static_cast<char>(0xC0 | (b >> 6));
                u += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        vterm_input_write(vt_, u.data(), u.size());
    }
    // Bytes are taken as an 8-bit set (ISO 8859-1 in the upper half) instead of UTF-8.
    // (libvterm's own 8-bit mode does not show the upper half as ISO 8859-1: each byte is
    // turned into the UTF-8 of the code point of the same number instead.)
    void eight_bit() { latin1_ = true; }
    // Bold stands in for bright, and dark grey is to show as light grey.
    void bold_for_bright(bool on) { bold_for_bright_ = on; }
    bool cursor_visible() const { return visible_; }
    bool alt_screen() const { return alt_screen_; }

    // Row y (1-based) as UTF-8, trailing blanks dropped.
    std::string row(int y) const {
        std::string out;
        for (int x = 0; x < cols_; ++x) {
            VTermScreenCell c;
            vterm_screen_get_cell(screen_, VTermPos{y - 1, x}, &c);
            append_utf8(out, c.chars[0] ? c.chars[0] : U' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
    bool contains(std::string_view text) const {
        for (int y = 1; y <= rows_; ++y)
            if (row(y).find(text) != std::string::npos) return true;
        return false;
    }
    std::string text() const {
        std::string t;
        for (int y = 1; y <= rows_; ++y) t += row(y) + "\n";
        return t;
    }

    // Empty when the emulated screen shows f (every cell's glyph and colours, the cursor
    // in place and visible), else the first thing that differs.
    std::string mismatch(const con::Frame& f) const {
        for (int y = 0; y < con::rows; ++y)
            for (int x = 0; x < con::cols; ++x) {
                std::string why = cell_mismatch(f.at(x, y), x, y);
                if (!why.empty())
                    return "cell col " + std::to_string(x + 1) + " row " + std::to_string(y + 1) + " (byte " +
                           std::to_string(f.at(x, y).ch) + " attr " + std::to_string(f.at(x, y).attr) + "): " + why;
            }
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        if (pos.col != f.cx || pos.row != f.cy)
            return "cursor at col " + std::to_string(pos.col + 1) + " row " + std::to_string(pos.row + 1);
        if (!visible_) return "cursor hidden";
        return {};
    }

    // Every cell as the emulator holds it, to tell whether a piece of output changed any;
    // a blank's foreground, bold and blink do not count, since they do not show.
    std::vector<std::uint32_t> snapshot() const {
        std::vector<std::uint32_t> v;
        v.reserve(2 * con::rows * con::cols);
        for (int y = 0; y < con::rows; ++y)
            for (int x = 0; x < con::cols; ++x) {
                VTermScreenCell c;
                vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
                const bool empty = c.chars[0] == 0 || c.chars[0] == ' ';
                v.push_back(empty ? ' ' : c.chars[0]);
                v.push_back(static_cast<std::uint32_t>(c.width) | c.attrs.underline << 9 | c.attrs.italic << 11 |
                            c.attrs.reverse << 13 | c.attrs.strike << 14 |
                            static_cast<std::uint32_t>(cga(c.bg, false) + 1) << 24 |
                            (empty ? 0 : c.attrs.bold << 8 | c.attrs.blink << 12 |
                                             static_cast<std::uint32_t>(cga(c.fg, false) + 1) << 16));
            }
        return v;
    }

private:
    // CGA colour of an emulated colour (a palette index, or the CGA palette's exact 24-bit
    // colour), or -1 when it is a default colour or not one of ours. The tables are written
    // out here again on purpose: sharing the console's would make the check blind to a
    // fault in them.
    static int cga(VTermColor c, bool bold) {
        static constexpr int cga_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        static constexpr unsigned rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                             0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                             0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
        if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
        if (VTERM_COLOR_IS_RGB(&c)) {
            unsigned v = static_cast<unsigned>(c.rgb.red) << 16 | static_cast<unsigned>(c.rgb.green) << 8 | c.rgb.blue;
            for (int i = 0; i < 16; ++i)
                if (rgb[i] == v) return i;
            return -1;
        }
        if (!VTERM_COLOR_IS_INDEXED(&c)) return -1;
        int idx = c.indexed.idx;
        if (idx > 15) return -1;
        return cga_of_ansi[idx & 7] | ((idx >= 8 || bold) ? 8 : 0);
    }

    std::string cell_mismatch(con::Cell want, int x, int y) const {
        VTermScreenCell c;
        vterm_screen_get_cell(screen_, VTermPos{y, x}, &c);
        char32_t got = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
        if (got != con::cp437_unicode(want.ch) || (c.chars[0] != 0 && c.chars[1] != 0) || c.width != 1)
            return "glyph U+" + std::to_string(got);
        int bg = cga(c.bg, false);
        if (bg != ((want.attr >> 4) & 7)) return "background " + std::to_string(bg);
        if (c.attrs.reverse || c.attrs.underline || c.attrs.italic || c.attrs.strike) return "stray attributes";
        if (con::blank(want)) return {};  // a blank shows its background only
        int fg = cga(c.fg, c.attrs.bold);
        int want_fg = want.attr & 0x0F;
        if (bold_for_bright_ && want_fg == 8) want_fg = 7;
        if (fg != want_fg) return "foreground " + std::to_string(fg);
        if (static_cast<bool>(c.attrs.blink) != ((want.attr & 0x80) != 0)) return "blink";
        return {};
    }

    static void append_utf8(std::string& out, char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    int rows_, cols_;
    VTerm* vt_;
    VTermScreen* screen_;
    VTermScreenCallbacks callbacks_{};
    bool visible_ = true, alt_screen_ = false;
    bool bold_for_bright_ = false;
    bool latin1_ = false;
};

} // namespace oracle
