// Key decoder: the bytes a terminal in raw mode sends, turned into getch codes.
// Escape sequences (CSI "ESC [", SS3 "ESC O", the Linux console's "ESC [ [") become extended
// keys (0 and a PC scan code), UTF-8 characters become code page 437 bytes, and a lone Esc
// is told from the start of a sequence by a short timeout that the caller drives.
#include "keys.h"

#include "cp437.h"

namespace con {
namespace {

void extended(int code, std::vector<int>& out) {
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

// Keys of the form "ESC [ n ~", by their number n.
int tilde_key(int n) {
    switch (n) {
    case 1: case 7: return scan::home;
    case 2: return scan::ins;
    case 3: return scan::del;
    case 4: case 8: return scan::end;
    case 5: return scan::pgup;
    case 6: return scan::pgdn;
    case 11: case 12: case 13: case 14: case 15: return scan::f1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return scan::f1 + 5 + (n - 17);
    default: return -1;
    }
}

} // namespace

void KeyDecoder::feed(const std::uint8_t* p, std::size_t n, long now_ms, std::vector<int>& out) {
    // CR LF is one Enter only when both come in one read (a paste); across reads they are two.
    after_cr_ = false;
    for (std::size_t i = 0; i < n; ++i) byte(p[i], now_ms, out);
}

void KeyDecoder::expire(long now_ms, std::vector<int>& out) {
    if (state_ == State::ground || now_ms < deadline()) return;
    if (state_ == State::esc) out.push_back(27);
    if (state_ == State::utf8) out.push_back(key_refused);
    state_ = State::ground;
}

long KeyDecoder::deadline() const {
    return state_ == State::ground ? -1 : started_ + esc_timeout_ms;
}

void KeyDecoder::byte(std::uint8_t b, long now_ms, std::vector<int>& out) {
    const bool after_cr = after_cr_;
    after_cr_ = false;
    switch (state_) {
    case State::ground:
        if (b == 0x1B) {
            state_ = State::esc;
            started_ = now_ms;
        } else if (b == 13) {
            out.push_back(13);
            after_cr_ = true;
        } else if (b == 10) {
            if (!after_cr) out.push_back(13);
        } else if (b == 127 || b == 8) {
            out.push_back(8);
        } else if (b == 0) {
            extended(3, out);  // Ctrl-@ as a PC keyboard gives it
        } else if (b < 0x80) {
            out.push_back(b);
        } else {
            // A lead byte by its bit pattern; whether the character is valid is settled when
            // the character is complete, so a broken character costs one refusal, not several.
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
                out.push_back(key_refused);  // stray continuation byte, or no lead byte at all
                return;
            }
            cp_ = b & (0x3F >> utf8_left_);
            state_ = State::utf8;
            started_ = now_ms;
        }
        return;

    case State::esc:
        if (b == '[' || b == 'O') {
            state_ = b == '[' ? State::csi : State::ss3;
            seq_len_ = 0;
        } else {
            // Alt with a key: Esc, then the key as if alone (another ESC starts anew).
            out.push_back(27);
            state_ = State::ground;
            byte(b, now_ms, out);
        }
        return;

    case State::csi:
    case State::ss3: {
        if (b < 0x20 || b > 0x7E) {
            // Cannot belong to a sequence: the sequence so far is dropped, b is a key of its own.
            state_ = State::ground;
            byte(b, now_ms, out);
            return;
        }
        // A final byte ends the sequence; the '[' right after "ESC [" opens the Linux form.
        const bool linux_start = state_ == State::csi && seq_len_ == 0 && b == '[';
        const bool final = b >= 0x40 && !linux_start;
        if (seq_len_ < sizeof seq_) seq_[seq_len_] = b;
        ++seq_len_;
        if (final) {
            finish_sequence(out);
            state_ = State::ground;
        }
        return;
    }

    case State::utf8:
        if ((b & 0xC0) != 0x80) {
            out.push_back(key_refused);  // character cut short; b starts afresh
            state_ = State::ground;
            byte(b, now_ms, out);
            return;
        }
        cp_ = (cp_ << 6) | (b & 0x3F);
        if (--utf8_left_ > 0) return;
        state_ = State::ground;
        {
            // Overlong forms are refused here; surrogates and values past U+10FFFF have no
            // code page 437 byte, so the mapping refuses them.
            const int code = cp_ >= cp_min_ ? cp437_from_unicode(cp_) : -1;
            out.push_back(code >= 0 ? code : key_refused);
        }
        return;
    }
}

// Turns the complete sequence in seq_ (parameters, then the final byte) into its key;
// a sequence not known here, or too long to hold, gives nothing.
void KeyDecoder::finish_sequence(std::vector<int>& out) {
    if (seq_len_ > sizeof seq_) return;
    const std::uint8_t final = seq_[seq_len_ - 1];
    int key = -1;
    if (state_ == State::ss3) {
        key = letter_key(final);
        // Application keypad: Enter, = * + , - . / and the digits.
        if (final == 'M') {
            out.push_back(13);
            return;
        }
        if (final == 'X') {
            out.push_back('=');
            return;
        }
        if (final >= 'j' && final <= 'y') {
            out.push_back("*+,-./0123456789"[final - 'j']);
            return;
        }
    } else if (seq_[0] == '[') {
        if (final >= 'A' && final <= 'E') key = scan::f1 + (final - 'A');  // Linux console F1-F5
    } else if (seq_[0] >= '<' && seq_[0] <= '?') {
        // Private parameters: reports and mouse events, not keys.
    } else if (final == '~') {
        int n = 0;
        std::size_t i = 0;
        for (; i + 1 < seq_len_ && seq_[i] >= '0' && seq_[i] <= '9'; ++i)
            if (n < 1000) n = n * 10 + (seq_[i] - '0');
        if (i > 0) key = tilde_key(n);
    } else {
        key = letter_key(final);
    }
    if (key >= 0) extended(key, out);
}

} // namespace con
