// An emulated terminal for checking what the renderer sends: libvterm at 80x25, set up as
// the terminal module leaves a terminal while running (scrolling region rows 1-25,
// autowrap off), read back cell by cell as glyphs and CGA colours. Used by the renderer's
// tests and its fuzz target; link libvterm.
#pragma once
#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cell.h"
#include "cp437.h"

namespace emu {

using con::Cell;
using con::Frame;

class Emulator {
public:
    Emulator() {
        vt_ = vterm_new(con::rows, con::cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
            if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Emulator*>(user)->visible_ = val->boolean;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
        feed("\x1b[1;25r\x1b[?7l");
    }
    ~Emulator() { vterm_free(vt_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    bool cursor_visible() const { return visible_; }

    // Empty when the emulated screen shows f (every cell's glyph and colours, the cursor
    // in place and visible), else the first thing that differs.
    std::string mismatch(const Frame& f) const {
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
    // CGA colour of an emulated colour, or -1 when it is a default colour or not one of ours.
    static int cga(VTermColor c, bool bold) {
        static constexpr int cga_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c) || !VTERM_COLOR_IS_INDEXED(&c))
            return -1;
        int idx = c.indexed.idx;
        if (idx > 15) return -1;
        return cga_of_ansi[idx & 7] | ((idx >= 8 || bold) ? 8 : 0);
    }

    std::string cell_mismatch(Cell want, int x, int y) const {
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
        if (fg != (want.attr & 0x0F)) return "foreground " + std::to_string(fg);
        if (static_cast<bool>(c.attrs.blink) != ((want.attr & 0x80) != 0)) return "blink";
        return {};
    }

    VTerm* vt_;
    VTermScreen* screen_;
    VTermScreenCallbacks callbacks_{};
    bool visible_ = true;
};

} // namespace emu
