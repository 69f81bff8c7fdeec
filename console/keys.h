// Key decoder: the bytes a terminal sends for keys, turned into getch codes.
// Pure code: no terminal, time passed in as a value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace con {

// A typed character that code page 437 cannot hold: the console rings the bell for it.
inline constexpr int key_refused = 256;
// The terminal marks a pasted text (bracketed paste): the codes between these two came
// from a paste, not from the keyboard.
inline constexpr int key_paste_begin = 257;
inline constexpr int key_paste_end = 258;

// PC scan codes of keys without a character code; getch gives 0 and then one of these.
namespace scan {
inline constexpr int f1 = 59, f10 = 68, f11 = 133, f12 = 134;
inline constexpr int home = 71, up = 72, pgup = 73, left = 75, right = 77;
inline constexpr int end = 79, down = 80, pgdn = 81, ins = 82, del = 83;
inline constexpr int shift_tab = 15;
} // namespace scan

// Decoded key codes waiting for the program, in order: what a backend's read_key hands out.
// A decoder appends to codes.
struct KeyQueue {
    std::vector<int> codes;
    std::size_t next = 0;

    bool waiting() const { return next < codes.size(); }
    // The next code into k; false when none waits.
    bool pop(int& k) {
        if (!waiting()) return false;
        k = codes[next++];
        if (next == codes.size()) drop();
        return true;
    }
    void drop() {
        codes.clear();
        next = 0;
    }
};

class KeyDecoder {
public:
    // How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
    static constexpr long esc_timeout_ms = 30;
    // How long a terminal's string (OSC, DCS, APC, PM, SOS) waits for its next byte before
    // it is dropped unfinished.
    static constexpr long string_timeout_ms = 100;
    // A paste whose end mark has not come after this long without bytes is over.
    static constexpr long paste_idle_ms = 1000;

    // Decodes bytes that arrived at time now_ms; codes (0-255, key_refused, the paste
    // marks) go to out, an extended key as two codes: 0 and its scan code.
    void feed(const std::uint8_t* p, std::size_t n, long now_ms, std::vector<int>& out);

    // Called when the deadline has passed without more bytes: a pending lone Esc comes out
    // as 27 (Esc and another key alone, as that key with Alt), an unfinished sequence,
    // string or character is dropped.
    void expire(long now_ms, std::vector<int>& out);

    // When expire() is due, or -1 when nothing is pending.
    long deadline() const;

    // The terminal's report of its cursor colour (OSC 12 ; colour, the answer to OSC 12 ; ?)
    // since the last call: the colour as the terminal wrote it ("rgb:0000/0000/0000"), or
    // "" when none came.
    std::string take_cursor_colour();

private:
    enum class State { ground, esc, esc_esc, csi, ss3, string, string_esc, mouse, utf8 };

    void byte(std::uint8_t b, long now_ms, std::vector<int>& out);
    // One function per state; each takes the next byte in that state.
    void in_ground(std::uint8_t b, long now_ms, std::vector<int>& out);
    void in_esc(std::uint8_t b, long now_ms, std::vector<int>& out);
    void in_esc_esc(std::uint8_t b, long now_ms, std::vector<int>& out);
    void in_sequence(std::uint8_t b, long now_ms, std::vector<int>& out);
    void in_string(std::uint8_t b, long now_ms, std::vector<int>& out);
    void in_string_esc(std::uint8_t b, long now_ms, std::vector<int>& out);
    void in_mouse(std::uint8_t b);
    void in_utf8(std::uint8_t b, long now_ms, std::vector<int>& out);
    void start_utf8(std::uint8_t b, long now_ms, std::vector<int>& out);
    void finish_sequence(std::vector<int>& out);
    void ss3_key(std::uint8_t final, unsigned mods, std::vector<int>& out);
    void tilde_form(std::uint8_t final, int n, int count, int m, std::vector<int>& out);
    void csi_letter(std::uint8_t final, int count, int n, int m, std::vector<int>& out);
    unsigned alt_mods() const;  // Alt, when an Esc came before the sequence
    void end_string();
    bool rxvt_shift() const;

    State state_ = State::ground;
    std::uint8_t seq_[32]{};   // parameter bytes and final byte of the sequence being read
    std::size_t seq_len_ = 0;  // bytes seen so far; beyond sizeof seq_ the sequence is dropped
    char32_t cp_ = 0;          // code point being assembled
    char32_t cp_min_ = 0;      // smallest code point its length may carry (overlong check)
    int utf8_left_ = 0;        // continuation bytes still expected
    int mouse_left_ = 0;       // bytes of a mouse report still expected
    std::uint8_t intro_ = 0;   // the byte after Esc that opened the string being read
    char str_[40]{};           // the start of the string being read (seq_len_ bytes of it)
    std::string cursor_colour_;  // the last cursor colour reported, not yet taken
    bool alt_ = false;         // an Esc came before the sequence or character being read
    bool paste_ = false;       // inside a pasted text
    long started_ = 0;         // when the pending Esc, sequence or character began
    long last_ = 0;            // when the last byte came
    bool after_cr_ = false;    // the previous byte of this feed was CR
};

} // namespace con
