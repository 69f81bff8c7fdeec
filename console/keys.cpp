// Key decoder: the bytes a terminal in raw mode sends, turned into getch codes.
// Escape sequences (CSI "ESC [", SS3 "ESC O", the Linux console's "ESC [ [") become extended
// keys (0 and a PC scan code; with Ctrl, Alt or Shift the PC's own code for that
// combination, or nothing where the PC has none), UTF-8 characters become code page 437
// bytes, and a lone Esc is told from the start of a sequence by a short timeout that the
// caller drives. Terminal reports (OSC, DCS, APC, PM and SOS strings, mouse reports) are
// consumed without a key; bracketed paste gives the paste marks.
#include "keys.h"

#include <cctype>
#include <string_view>

#include "cp437.h"
#include "pckeys.h"

namespace con {
namespace {

void extended(int code, std::vector<int>& out) {
    if (code < 0) return;
    out.push_back(0);
    out.push_back(code);
}

// Keys whose sequence ends in a letter, for CSI and SS3 alike.
int letter_key(std::uint8_t final) {
    switch (final) {
    case 'A': return scan::up;
    case 'B': return scan::down;
    case 'C': return scan::right;
    case 'D': return scan::left;
    case 'H': return scan::home;
    case 'F': return scan::end;
    case 'P': case 'Q': case 'R': case 'S': return scan::f1 + (final - 'P');
    default: return -1;
    }
}

// Keys of the form "ESC [ n ~", by their number n. The numbers past F12 are what rxvt and
// the Linux console send for Shift with F3 to F10.
int tilde_key(int n, unsigned& mods) {
    switch (n) {
    case 1: case 7: return scan::home;
    case 2: return scan::ins;
    case 3: return scan::del;
    case 4: case 8: return scan::end;
    case 5: return scan::pgup;
    case 6: return scan::pgdn;
    case 11: case 12: case 13: case 14: case 15: return scan::f1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return scan::f1 + 5 + (n - 17);
    case 23: return scan::f11;
    case 24: return scan::f12;
    case 25: case 26: mods |= mod::shift; return scan::f1 + 2 + (n - 25);
    case 28: case 29: mods |= mod::shift; return scan::f1 + 4 + (n - 28);
    case 31: case 32: case 33: case 34: mods |= mod::shift; return scan::f1 + 6 + (n - 31);
    default: return -1;
    }
}

// The modifier bits of xterm's parameter m (1, plus 1 for Shift, 2 Alt, 4 Ctrl, 8 Meta,
// which counts as Alt).
unsigned modifier_bits(int m) {
    if (m < 2 || m > 16) return 0;
    const unsigned bits = static_cast<unsigned>(m - 1);
    return ((bits & 1u) ? mod::shift : 0u) | ((bits & 10u) ? mod::alt : 0u) | ((bits & 4u) ? mod::ctrl : 0u);
}

// The PC scan code of the key that types each ASCII character on the US layout, with or
// without Shift (a Ctrl letter as its letter); 0 where none.
struct ScanTable {
    unsigned char scan[128]{};
    constexpr ScanTable() {
        constexpr const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
        constexpr int first[] = {16, 30, 44};  // scan codes of Q, A and Z
        for (int r = 0; r < 3; ++r)
            for (int i = 0; rows[r][i]; ++i) {
                scan[static_cast<unsigned char>(rows[r][i])] = static_cast<unsigned char>(first[r] + i);
                scan[rows[r][i] - 'a' + 'A'] = static_cast<unsigned char>(first[r] + i);
            }
        constexpr const char* plain = "1234567890-=[];'`\\,./";
        constexpr const char* shifted = "!@#$%^&*()_+{}:\"~|<>?";
        constexpr unsigned char codes[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 26, 27, 39, 40, 41, 43, 51, 52, 53};
        for (int i = 0; plain[i]; ++i) {
            scan[static_cast<unsigned char>(plain[i])] = codes[i];
            scan[static_cast<unsigned char>(shifted[i])] = codes[i];
        }
        for (int c = 1; c <= 26; ++c) scan[c] = scan['a' + c - 1];
        scan[13] = 28;             // Enter
        scan[8] = scan[127] = 14;  // Backspace
        scan[9] = 15;              // Tab
        scan[27] = 1;              // Esc
    }
};
constexpr ScanTable scan_table;

// Alt with the key that types c: its PC code, or -1.
int alt_char(int c) {
    if (c < 0 || c >= 128 || scan_table.scan[c] == 0) return -1;
    return pc_extended(scan_table.scan[c], mod::alt);
}

// The PC code of a key without a character (its code alone: scan::up, scan::f11, ...) held
// with mods, or -1.
int modified(int key, unsigned mods) {
    if (mods == 0) return key;
    // F11 and F12 give 133 and 134 alone; their scan codes are 87 and 88.
    const int scan_code = key == scan::f11 ? 87 : key == scan::f12 ? 88 : key;
    return pc_extended(scan_code, mods);
}

} // namespace

void KeyDecoder::feed(const std::uint8_t* p, std::size_t n, long now_ms, std::vector<int>& out) {
    // A paste whose end mark got lost ends once its bytes have stopped for a while.
    if (paste_ && n > 0 && now_ms - last_ >= paste_idle_ms) {
        paste_ = false;
        out.push_back(key_paste_end);
    }
    if (n > 0) last_ = now_ms;
    // CR LF is one Enter only when both come in one read (a paste); across reads they are two.
    after_cr_ = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        // Typed text and the bytes of a key's sequence: the common cases, straight on.
        if (state_ == State::ground && b >= 0x20 && b < 0x7F) {
            out.push_back(b);
            after_cr_ = false;
        } else if (state_ == State::csi || state_ == State::ss3) {
            in_sequence(b, now_ms, out);
        } else {
            byte(b, now_ms, out);
        }
    }
}

void KeyDecoder::expire(long now_ms, std::vector<int>& out) {
    if (state_ == State::ground || now_ms < deadline()) return;
    switch (state_) {
    case State::esc: out.push_back(27); break;
    case State::esc_esc: extended(alt_char(27), out); break;
    case State::csi:
    case State::ss3:
        // Alt with [ or O: the opening of a sequence that never came.
        if (seq_len_ == 0 && !alt_) extended(alt_char(state_ == State::csi ? '[' : 'O'), out);
        break;
    case State::string:
        // Alt with P, X, ], ^ or _: a string opened and nothing in it.
        if (seq_len_ == 0) extended(alt_char(intro_), out);
        break;
    case State::utf8:
        if (!alt_) out.push_back(key_refused);
        break;
    case State::ground:      // nothing pending
    case State::string_esc:  // a string's ESC and no more: the string is dropped
    case State::mouse:       // a mouse report cut short gives no key
        break;
    }
    state_ = State::ground;
}

long KeyDecoder::deadline() const {
    switch (state_) {
    case State::ground: return -1;
    case State::string:
    case State::string_esc: return last_ + string_timeout_ms;
    case State::esc:
    case State::esc_esc:
    case State::csi:
    case State::ss3:
    case State::mouse:
    case State::utf8: return started_ + esc_timeout_ms;
    }
    return -1;
}

void KeyDecoder::byte(std::uint8_t b, long now_ms, std::vector<int>& out) {
    switch (state_) {
    case State::ground: in_ground(b, now_ms, out); return;
    case State::esc: in_esc(b, now_ms, out); return;
    case State::esc_esc: in_esc_esc(b, now_ms, out); return;
    case State::csi:
    case State::ss3: in_sequence(b, now_ms, out); return;
    case State::string: in_string(b, now_ms, out); return;
    case State::string_esc: in_string_esc(b, now_ms, out); return;
    case State::mouse: in_mouse(b); return;
    case State::utf8: in_utf8(b, now_ms, out); return;
    }
}

void KeyDecoder::in_ground(std::uint8_t b, long now_ms, std::vector<int>& out) {
    const bool after_cr = after_cr_;
    after_cr_ = false;
    if (b == 0x1B) {
        state_ = State::esc;
        started_ = now_ms;
        alt_ = false;
    } else if (b == 13) {
        out.push_back(13);
        after_cr_ = true;
    } else if (b == 10) {
        if (!after_cr) out.push_back(10);  // Ctrl-J; the LF of a CR LF pair is part of its Enter
    } else if (b == 127 || b == 8) {
        out.push_back(8);
    } else if (b == 0) {
        extended(3, out);  // Ctrl-@ as a PC keyboard gives it
    } else if (b < 0x80) {
        out.push_back(b);
    } else {
        alt_ = false;
        start_utf8(b, now_ms, out);
    }
}

// A lead byte by its bit pattern; whether the character is valid is settled when it is
// complete, so a broken character costs one refusal, not several.
void KeyDecoder::start_utf8(std::uint8_t b, long now_ms, std::vector<int>& out) {
    if ((b & 0xE0) == 0xC0) {
        utf8_left_ = 1;
        cp_min_ = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        utf8_left_ = 2;
        cp_min_ = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        utf8_left_ = 3;
        cp_min_ = 0x10000;
    } else {
        state_ = State::ground;
        if (!alt_) out.push_back(key_refused);  // stray continuation byte, or no lead byte at all
        return;
    }
    cp_ = b & (0x3F >> utf8_left_);
    state_ = State::utf8;
    started_ = now_ms;
}

void KeyDecoder::in_esc(std::uint8_t b, long now_ms, std::vector<int>& out) {
    switch (b) {
    case '[':
    case 'O':
        state_ = b == '[' ? State::csi : State::ss3;
        seq_len_ = 0;
        return;
    case ']': case 'P': case '_': case '^': case 'X':  // OSC, DCS, APC, PM, SOS
        state_ = State::string;
        intro_ = b;
        seq_len_ = 0;
        return;
    case 0x1B:
        state_ = State::esc_esc;
        return;
    default:
        if (b >= 0x80) {
            // Alt with a character beyond ASCII: the PC has no code for it.
            alt_ = true;
            start_utf8(b, now_ms, out);
            return;
        }
        state_ = State::ground;
        extended(alt_char(b), out);  // Alt with a key: its PC code, or nothing
        return;
    }
}

// Esc twice: Alt with a sequence that follows (rxvt, some xterm settings), else Alt-Esc
// when nothing follows; with any other byte, a lone Esc and then Alt with that byte.
void KeyDecoder::in_esc_esc(std::uint8_t b, long now_ms, std::vector<int>& out) {
    if (b == '[' || b == 'O') {
        state_ = b == '[' ? State::csi : State::ss3;
        seq_len_ = 0;
        alt_ = true;
        return;
    }
    out.push_back(27);
    state_ = State::esc;
    started_ = now_ms;
    in_esc(b, now_ms, out);
}

void KeyDecoder::in_sequence(std::uint8_t b, long now_ms, std::vector<int>& out) {
    if (b < 0x20 || b > 0x7E) {
        // Cannot belong to a sequence: the sequence so far is dropped, b is a key of its own.
        state_ = State::ground;
        in_ground(b, now_ms, out);
        return;
    }
    if (state_ == State::csi && seq_len_ == 0 && b == 'M') {
        state_ = State::mouse;  // X10 mouse report: three bytes of any value follow
        mouse_left_ = 3;
        return;
    }
    // A final byte ends the sequence; the '[' right after "ESC [" opens the Linux form, and
    // a '$' right after a number ends rxvt's Shift form ("ESC [ 7 $").
    const bool linux_start = state_ == State::csi && seq_len_ == 0 && b == '[';
    const bool final = (b >= 0x40 && !linux_start) || (b == '$' && rxvt_shift());
    if (seq_len_ < sizeof seq_) seq_[seq_len_] = b;
    ++seq_len_;
    if (final) {
        finish_sequence(out);
        state_ = State::ground;
    }
}

// The sequence so far is a number alone, as in rxvt's "ESC [ n $".
bool KeyDecoder::rxvt_shift() const {
    if (state_ != State::csi || seq_len_ == 0 || seq_len_ > sizeof seq_) return false;
    for (std::size_t i = 0; i < seq_len_; ++i)
        if (seq_[i] < '0' || seq_[i] > '9') return false;
    return true;
}

// A string runs to ST (ESC \) or BEL; CAN and SUB cancel it; nothing of it is a key.
void KeyDecoder::in_string(std::uint8_t b, long, std::vector<int>&) {
    if (b == 7) {
        end_string();
    } else if (b == 0x18 || b == 0x1A) {
        state_ = State::ground;
    } else if (b == 0x1B) {
        state_ = State::string_esc;
    } else {
        if (seq_len_ < sizeof str_) str_[seq_len_] = static_cast<char>(b);
        ++seq_len_;
    }
}

// A string has ended: a report of the cursor colour is kept.
void KeyDecoder::end_string() {
    state_ = State::ground;
    const std::string_view s(str_, seq_len_ < sizeof str_ ? seq_len_ : 0);
    if (intro_ != ']' || s.size() < 4 || s.substr(0, 3) != "12;") return;
    for (char c : s.substr(3))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':' && c != '/' && c != '#' && c != '.') return;
    cursor_colour_ = s.substr(3);
}

std::string KeyDecoder::take_cursor_colour() {
    std::string c;
    c.swap(cursor_colour_);
    return c;
}

unsigned KeyDecoder::alt_mods() const { return alt_ ? mod::alt : 0u; }

// Esc inside a string: with \ it is the string's end; otherwise the string has ended
// unfinished and the Esc starts what comes next.
void KeyDecoder::in_string_esc(std::uint8_t b, long now_ms, std::vector<int>& out) {
    if (b == '\\') {
        end_string();
        return;
    }
    state_ = State::esc;
    started_ = now_ms;
    alt_ = false;
    in_esc(b, now_ms, out);
}

void KeyDecoder::in_mouse(std::uint8_t) {
    if (--mouse_left_ == 0) state_ = State::ground;
}

void KeyDecoder::in_utf8(std::uint8_t b, long now_ms, std::vector<int>& out) {
    if ((b & 0xC0) != 0x80) {
        if (!alt_) out.push_back(key_refused);  // character cut short; b starts afresh
        state_ = State::ground;
        in_ground(b, now_ms, out);
        return;
    }
    cp_ = (cp_ << 6) | (b & 0x3F);
    if (--utf8_left_ > 0) return;
    state_ = State::ground;
    if (alt_) return;  // Alt with it: no code
    // Overlong forms are refused here; surrogates and values past U+10FFFF have no code
    // page 437 byte, so the mapping refuses them.
    const int code = cp_ >= cp_min_ ? cp437_from_unicode(cp_) : -1;
    out.push_back(code >= 0 ? code : key_refused);
}

namespace {

// The parameters of a sequence: up to two numbers, "n;m" (the key's number and the
// modifiers; "m" alone for SS3), -1 where absent; plain: nothing but digits and ';'.
struct Params {
    int num[2] = {-1, -1};
    int count = 0;
    bool plain = true;
};

Params parse_params(const std::uint8_t* p, std::size_t n) {
    Params r;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = p[i];
        if (c >= '0' && c <= '9') {
            if (r.count == 0) r.count = 1;
            int& v = r.num[r.count - 1];
            if (v < 0) v = 0;
            if (v < 1000) v = v * 10 + (c - '0');
        } else if (c == ';' && r.count < 2) {
            if (r.count == 0) r.count = 1;
            ++r.count;
        } else {
            r.plain = false;
        }
    }
    return r;
}

} // namespace

// Turns the complete sequence in seq_ (parameters, then the final byte) into its key;
// a sequence not known here, or too long to hold, gives nothing.
void KeyDecoder::finish_sequence(std::vector<int>& out) {
    if (seq_len_ > sizeof seq_) return;
    const std::uint8_t final = seq_[seq_len_ - 1];
    const Params p = parse_params(seq_, seq_len_ - 1);
    if (state_ == State::ss3) {
        if (p.plain && p.count <= 2) ss3_key(final, modifier_bits(p.count == 2 ? p.num[1] : p.num[0]), out);
        return;
    }
    if (seq_len_ == 1 && !alt_ && final != 'Z' && final < 'a') {
        extended(letter_key(final), out);  // ESC [ and a letter: the common arrows, alone
        return;
    }
    if (seq_[0] == '[') {
        if (seq_len_ == 2 && final >= 'A' && final <= 'E') extended(modified(scan::f1 + (final - 'A'), alt_mods()), out);  // Linux console F1-F5
        return;
    }
    if (seq_[0] >= '<' && seq_[0] <= '?') return;  // private parameters: reports and mouse events, not keys
    if (!p.plain || p.count > 2) return;
    if (final == '~' || final == '^' || final == '$' || final == '@') tilde_form(final, p.num[0], p.count, p.num[1], out);
    else csi_letter(final, p.count, p.num[0], p.num[1], out);
}

// SS3 and a letter: the arrows and F1-F4 of many terminals, and the application keypad as
// the PC's keypad gives it: Enter 13, = * + , - . / and the digits as their characters.
void KeyDecoder::ss3_key(std::uint8_t final, unsigned mods, std::vector<int>& out) {
    mods |= alt_mods();
    if (final == 'M') {
        // The PC's keypad Enter: Alt gives 166, Ctrl a line feed, Shift the plain key.
        if (mods & mod::alt) extended(166, out);
        else out.push_back((mods & mod::ctrl) ? 10 : 13);
        return;
    }
    if (final == 'X' || (final >= 'j' && final <= 'y')) {
        if (mods == 0) out.push_back(final == 'X' ? '=' : "*+,-./0123456789"[final - 'j']);
        return;
    }
    int key = letter_key(final);
    if (final >= 'a' && final <= 'd') {  // rxvt: Ctrl with an arrow
        key = letter_key(static_cast<std::uint8_t>(final - 'a' + 'A'));
        mods |= mod::ctrl;
    }
    if (key >= 0) extended(modified(key, mods), out);
}

// "ESC [ n ~" and rxvt's forms of it with Ctrl and Shift in the final byte; 200 and 201
// mark a paste.
void KeyDecoder::tilde_form(std::uint8_t final, int n, int count, int m, std::vector<int>& out) {
    if (n < 0) return;
    if (final == '~' && count == 1 && (n == 200 || n == 201)) {
        const bool begin = n == 200;
        if (begin != paste_) out.push_back(begin ? key_paste_begin : key_paste_end);
        paste_ = begin;
        return;
    }
    unsigned mods = alt_mods() | modifier_bits(m);
    if (final == '^' || final == '@') mods |= mod::ctrl;
    if (final == '$' || final == '@') mods |= mod::shift;
    const int key = tilde_key(n, mods);
    if (key >= 0) extended(modified(key, mods), out);
}

// CSI and a letter: arrows, Home, End, F1-F4 with xterm's "1;m" modifiers, rxvt's Shift
// with an arrow, Shift-Tab.
void KeyDecoder::csi_letter(std::uint8_t final, int count, int n, int m, std::vector<int>& out) {
    if (final >= 'a' && final <= 'd') {
        if (count == 0) extended(modified(letter_key(static_cast<std::uint8_t>(final - 'a' + 'A')), alt_mods()), out);
        return;
    }
    if (final == 'Z') {
        if (count == 0 && !alt_) extended(scan::shift_tab, out);
        return;
    }
    if (count >= 1 && n > 1) return;  // "n;m" with a number other than 1: not a key here
    const int key = letter_key(final);
    if (key >= 0) extended(modified(key, alt_mods() | modifier_bits(m)), out);
}

} // namespace con
