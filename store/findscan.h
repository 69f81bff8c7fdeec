// Find's look at whole lines where they stand in the block buffer. A directory file is
// mostly lines of n - 1 characters, a CR and one more character (67 record bytes, CR LF);
// where a run of such lines holds no Ctrl-Z and no other CR, its pieces of n characters are
// the lines without their CR, and names are compared in place. The check runs as SSE2 (or,
// where the processor has it, AVX2) vector code on x86-64 and as plain code elsewhere; every
// way gives the same answers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace findscan {

// The ways through the check of a run of lines.
enum class Path { portable, sse2, avx2 };

// Whether this build and this processor have that path (SSE2 and AVX2: x86-64, unless
// built with KARVEX_PORTABLE_SCAN; AVX2 only where the processor has it).
bool available(Path p);
// The path in use: the fastest one available, unless use() chose another.
Path current();
// Takes path p from now on, when available (the tests run each path in turn).
void use(Path p);

// Longest line that is taken in place; longer ones go by the byte rules.
inline constexpr std::size_t max_line = 128;

// Lines of n - 1 characters, CR, one character, and a key of k bytes that the first
// characters of a piece must equal.
class Lines {
public:
    Lines(std::size_t n, const std::uint8_t* key, std::size_t k);

    // Whether lines can be taken in place at all: at least two characters to a piece, a key
    // that ends before the CR, a line no longer than max_line.
    bool usable() const { return usable_; }
    std::size_t line() const { return line_; }

    // What count lines from p hold. regular: they hold no Ctrl-Z and a CR only at the
    // place of each line's CR (bytes 11 to 31 other than those CRs fail it too: records
    // typed at the console never hold them, and the byte rules take such files just as
    // well). match: the first of them whose piece begins with the key, or count; when there
    // is one, regular tells of the lines up to it only.
    struct Look {
        bool regular;
        std::size_t match;
    };
    Look look(const std::uint8_t* p, std::size_t count) const;

    // Whether the piece (n characters) begins with the key.
    bool matches(const std::uint8_t* piece) const;

private:
    std::size_t n_, line_, k_;
    const std::uint8_t* key_;
    bool usable_ = false, wide_ = false;
    std::uint64_t mask_lo_ = 0, mask_hi_ = 0;
    // Whether the line at q begins with the key: with a short key on a long line, two
    // 64-bit words of key_vec_ under a mask.
    bool key_at(const std::uint8_t* q) const {
        if (!wide_) return std::memcmp(q, key_, k_) == 0;
        std::uint64_t lo, hi, key_lo, key_hi;
        std::memcpy(&lo, q, 8);
        std::memcpy(&key_lo, key_vec_, 8);
        if ((lo ^ key_lo) & mask_lo_) return false;
        std::memcpy(&hi, q + 8, 8);
        std::memcpy(&key_hi, key_vec_ + 8, 8);
        return ((hi ^ key_hi) & mask_hi_) == 0;
    }
    Look look_portable(const std::uint8_t* p, std::size_t count) const;
    Look look_vector(const std::uint8_t* p, std::size_t count) const;
    template <std::size_t vectors>
    Look look_sse2(const std::uint8_t* p, std::size_t count) const;
    template <std::size_t vectors>
    Look look_avx2(const std::uint8_t* p, std::size_t count) const;

    // The key's first 32 bytes (zeros behind a shorter one) and a bit for each of them.
    alignas(32) std::uint8_t key_vec_[32] = {};
    std::uint32_t key_bits_ = 0;

    // What each byte of a line has taken from it before the low bytes are looked for:
    // 11 (bytes 11-31 come out as 0-20), and 14 at the CR (13 comes out as 255).
    std::uint8_t bias_[max_line];
};

} // namespace findscan
