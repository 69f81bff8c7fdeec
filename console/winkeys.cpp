// Console key events as getch codes: characters through code page 437, other keys through
// the PC's extended codes, modifier keys alone dropped, surrogate pairs joined, repeats
// counted out.
#include "winkeys.h"

#include "cp437.h"
#include "keys.h"
#include "pckeys.h"

namespace con {
namespace {

// Virtual-key codes this needs.
constexpr unsigned vk_back = 0x08, vk_tab = 0x09, vk_return = 0x0D, vk_escape = 0x1B, vk_menu = 0x12,
                   vk_numpad0 = 0x60, vk_numpad9 = 0x69;

bool modifier_only(unsigned vk) {
    switch (vk) {
    case 0x10: case 0x11: case 0x12:              // Shift, Ctrl, Alt
    case 0x14: case 0x90: case 0x91:              // Caps Lock, Num Lock, Scroll Lock
    case 0x5B: case 0x5C: case 0x5D:              // the Windows keys, Menu
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4: case 0xA5:  // left/right Shift, Ctrl, Alt
        return true;
    default:
        return false;
    }
}

unsigned mods_of(std::uint32_t s) {
    using namespace winstate;
    unsigned m = 0;
    if (s & shift) m |= mod::shift;
    const bool ctrl = s & (left_ctrl | right_ctrl), alt = s & (left_alt | right_alt);
    // AltGr arrives as right Alt with left Ctrl: a character key of the layout, no modifier.
    if (alt && ctrl && (s & right_alt) && (s & left_ctrl)) return m;
    if (ctrl) m |= mod::ctrl;
    if (alt) m |= mod::alt;
    return m;
}

// A key pressed that gives no code: a modifier alone, or a digit of a character composed
// on the numeric keypad with Alt, which comes with Alt's release.
bool gives_no_code(const WinKeyEvent& e) {
    if (e.ch != 0) return false;
    return modifier_only(e.vk) || (e.vk >= vk_numpad0 && e.vk <= vk_numpad9 && (mods_of(e.state) & mod::alt));
}

} // namespace

void WinKeyDecoder::character(char32_t c, const WinKeyEvent& e, std::vector<int>& out) {
    const unsigned m = mods_of(e.state);
    if (m & mod::alt) {
        // Alt with a character key is the PC's Alt code for that key.
        const int code = pc_extended(static_cast<int>(e.scan), m);
        if (code >= 0) {
            out.push_back(0);
            out.push_back(code);
            return;
        }
    }
    if (c == 9 && (m & mod::shift)) {  // Shift-Tab
        out.push_back(0);
        out.push_back(15);
        return;
    }
    if (c == 127) {
        out.push_back(8);  // as the terminals' Backspace
    } else if (c < 32) {
        out.push_back(static_cast<int>(c));
    } else {
        const int b = cp437_from_unicode(c);
        out.push_back(b >= 0 ? b : key_refused);
    }
}

void WinKeyDecoder::feed(const WinKeyEvent& e, std::vector<int>& out) {
    char16_t ch = e.ch;
    if (!e.down) {
        // A character composed on the numeric keypad with Alt comes with Alt's release.
        if (e.vk != vk_menu || ch == 0) return;
    } else if (gives_no_code(e)) {
        return;
    }
    const unsigned times = e.repeat == 0 ? 1 : e.repeat;
    for (unsigned i = 0; i < times; ++i) {
        if (ch >= 0xD800 && ch <= 0xDBFF) {
            if (high_) out.push_back(key_refused);  // a high half without its low half
            high_ = ch;
            continue;
        }
        if (ch >= 0xDC00 && ch <= 0xDFFF) {
            if (!high_) {
                out.push_back(key_refused);
                continue;
            }
            const char32_t c = 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (ch - 0xDC00);
            high_ = 0;
            character(c, e, out);
            continue;
        }
        if (high_) {
            out.push_back(key_refused);
            high_ = 0;
        }
        if (ch != 0) {
            character(ch, e, out);
            continue;
        }
        // No character: the keys that always have one, then the extended keys.
        switch (e.vk) {
        case vk_escape: character(27, e, out); continue;
        case vk_return: character(13, e, out); continue;
        case vk_tab: character(9, e, out); continue;
        case vk_back: character(8, e, out); continue;
        default: break;
        }
        if (e.vk == '2' && (mods_of(e.state) & mod::ctrl) && !(mods_of(e.state) & mod::alt)) {
            out.push_back(0);  // Ctrl-@ as a PC keyboard gives it
            out.push_back(3);
            continue;
        }
        const int code = pc_extended(static_cast<int>(e.scan), mods_of(e.state));
        if (code >= 0) {
            out.push_back(0);
            out.push_back(code);
        }
    }
}

} // namespace con
