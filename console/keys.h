// Key decoder: the bytes a terminal sends for keys, turned into getch codes.
// Pure code: no terminal, time passed in as a value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace con {

// A typed character that code page 437 cannot hold: the console rings the bell for it.
inline constexpr int key_refused = 256;

// PC scan codes of keys without a character code; getch gives 0 and then one of these.
namespace scan {
inline constexpr int f1 = 59, f10 = 68;
inline constexpr int home = 71, up = 72, pgup = 73, left = 75, right = 77;
inline constexpr int end = 79, down = 80, pgdn = 81, ins = 82, del = 83;
} // namespace scan

class KeyDecoder {
public:
    // How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
    static constexpr long esc_timeout_ms = 30;

    // Decodes bytes that arrived at time now_ms; codes (0-255, key_refused) go to out,
    // an extended key as two codes: 0 and its scan code.
    void feed(const std::uint8_t* p, std::size_t n, long now_ms, std::vector<int>& out);

    // Called when the deadline has passed without more bytes: a pending lone Esc comes out
    // as 27, an unfinished sequence or character is dropped.
    void expire(long now_ms, std::vector<int>& out);

    // When expire() is due, or -1 when nothing is pending.
    long deadline() const;

private:
    void byte(std::uint8_t b, long now_ms, std::vector<int>& out);
    void finish_sequence(std::vector<int>& out);

    enum class State { ground, esc, csi, ss3, utf8 } state_ = State::ground;
    std::uint8_t seq_[32]{};   // parameter bytes and final byte of the sequence being read
    std::size_t seq_len_ = 0;  // bytes seen so far; beyond sizeof seq_ the sequence is dropped
    char32_t cp_ = 0;          // code point being assembled
    char32_t cp_min_ = 0;      // smallest code point its length may carry (overlong check)
    int utf8_left_ = 0;        // continuation bytes still expected
    long started_ = 0;         // when the pending Esc, sequence or character began
    bool after_cr_ = false;    // the previous byte of this feed was CR
};

} // namespace con
