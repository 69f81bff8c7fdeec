// Find's look at whole lines in the block buffer: whether a run of lines is regular, as
// SSE2 or AVX2 vector code or as plain code, and where the key stands at a line's start.
#include "findscan.h"

#include "record.h"

#include <cstring>

#if defined(__SSE2__) && !defined(KARVEX_PORTABLE_SCAN)
#define KARVEX_SCAN_SSE2 1
#include <immintrin.h>
#endif

namespace findscan {
namespace {

constexpr std::uint8_t cr = dat_cr;
constexpr std::uint8_t low_end = 21;  // a byte less its bias below this is a low byte
constexpr std::uint8_t bias = 11, cr_bias = 14;

// Whether some byte of the len bytes at p, less the bias at its place, is below low_end.
// The biases repeat every period bytes.
bool low_bytes(const std::uint8_t* p, std::size_t len, const std::uint8_t* biases, std::size_t period) {
    bool low = false;
    for (std::size_t i = 0, t = 0; i < len; ++i, t = t + 1 == period ? 0 : t + 1)
        low |= static_cast<std::uint8_t>(p[i] - biases[t]) < low_end;
    return low;
}

bool has(Path p) {
#if KARVEX_SCAN_SSE2
    if (p == Path::sse2) return true;
    if (p == Path::avx2) return __builtin_cpu_supports("avx2");
#endif
    return p == Path::portable;
}

Path chosen = has(Path::avx2) ? Path::avx2 : has(Path::sse2) ? Path::sse2 : Path::portable;

} // namespace

bool available(Path p) { return has(p); }

Path current() { return chosen; }

void use(Path p) {
    if (available(p)) chosen = p;
}

Lines::Lines(std::size_t n, const std::uint8_t* key, std::size_t k)
    : n_(n), line_(n + 1), k_(k), key_(key) {
    // The first k characters of a piece are its line's bytes when the key ends before the CR.
    usable_ = n >= 2 && k < n && line_ <= max_line;
    if (!usable_) return;
    std::memcpy(key_vec_, key, k < sizeof key_vec_ ? k : sizeof key_vec_);
    key_bits_ = k >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << k) - 1;
    wide_ = n - 1 >= 16 && k <= 16;
    if (wide_) {
        std::uint8_t mb[16] = {};
        std::memset(mb, 0xFF, k);
        std::memcpy(&mask_lo_, mb, 8);
        std::memcpy(&mask_hi_, mb + 8, 8);
    }
    for (std::size_t b = 0; b < line_; ++b) bias_[b] = b == n - 1 ? cr_bias : bias;
}

Lines::Look Lines::look(const std::uint8_t* p, std::size_t count) const {
#if KARVEX_SCAN_SSE2
    if (chosen != Path::portable && line_ >= 32) return look_vector(p, count);
#endif
    return look_portable(p, count);
}

Lines::Look Lines::look_portable(const std::uint8_t* p, std::size_t count) const {
    std::size_t match = 0;
    while (match < count && !key_at(p + match * line_)) ++match;
    const std::size_t lines = match < count ? match + 1 : count;
    if (low_bytes(p, lines * line_, bias_, line_)) return {false, match};
    // The bias lets 0-12 and 35-255 through at a CR's place: it must be the CR itself.
    for (std::size_t j = 0; j < lines; ++j)
        if (p[j * line_ + n_ - 1] != cr) return {false, match};
    return {true, match};
}

#if KARVEX_SCAN_SSE2
// Each line (32 bytes or more) as 16-byte vectors: one ending where the line ends, so that
// the CR stands in its lane 14 whatever the line's length, and before it vectors more (a
// constant, so that the loop unrolls) from the line's start, the last of them ending just
// before that one.
template <std::size_t vectors>
Lines::Look Lines::look_sse2(const std::uint8_t* p, std::size_t count) const {
    auto at = [](const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    const std::size_t end = line_ - 16;
    const __m128i b = _mm_set1_epi8(bias);
    const __m128i b_end = _mm_setr_epi8(bias, bias, bias, bias, bias, bias, bias, bias, bias, bias,
                                        bias, bias, bias, bias, cr_bias, bias);
    const __m128i cr_end = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, cr, 0);
    // A key of up to 16 bytes is compared in the line's first vector.
    const bool in_vector = k_ <= 16;
    const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_vec_));
    const int key_bits = static_cast<int>(key_bits_);
    __m128i low = _mm_set1_epi8(-1);      // the smallest byte less its bias, at each lane
    __m128i not_cr = _mm_setzero_si128(); // lane 14: bits of a CR's place that differ from a CR
    std::size_t j = 0;
    for (; j < count; ++j) {
        const std::uint8_t* q = p + j * line_;
        const __m128i e = at(q + end);
        const __m128i first = at(q);
        __m128i m = _mm_min_epu8(_mm_sub_epi8(e, b_end), _mm_sub_epi8(first, b));
#pragma GCC unroll 8
        for (std::size_t v = 1; v + 1 < vectors; ++v) m = _mm_min_epu8(m, _mm_sub_epi8(at(q + 16 * v), b));
        m = _mm_min_epu8(m, _mm_sub_epi8(at(q + end - 16), b));
        low = _mm_min_epu8(low, m);
        not_cr = _mm_or_si128(not_cr, _mm_xor_si128(e, cr_end));
        if (in_vector ? (_mm_movemask_epi8(_mm_cmpeq_epi8(first, key)) & key_bits) == key_bits : key_at(q)) break;
    }
    const __m128i high_enough = _mm_cmpeq_epi8(_mm_max_epu8(low, _mm_set1_epi8(low_end)), low);
    const __m128i crs = _mm_cmpeq_epi8(not_cr, _mm_setzero_si128());
    return {_mm_movemask_epi8(high_enough) == 0xFFFF && (_mm_movemask_epi8(crs) & 1 << 14) != 0, j};
}

// The same with 32-byte vectors (lines of 64 bytes or more) for processors that have AVX2;
// the CR stands in lane 30.
template <std::size_t vectors>
__attribute__((target("avx2"))) Lines::Look Lines::look_avx2(const std::uint8_t* p, std::size_t count) const {
    const std::size_t end = line_ - 32;
    const __m256i b = _mm256_set1_epi8(bias);
    const __m256i b_end = _mm256_setr_epi8(bias, bias, bias, bias, bias, bias, bias, bias, bias, bias,
                                           bias, bias, bias, bias, bias, bias, bias, bias, bias, bias,
                                           bias, bias, bias, bias, bias, bias, bias, bias, bias, bias,
                                           cr_bias, bias);
    const __m256i cr_end = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, cr, 0);
// A macro, not a lambda as above: a lambda would not take this function's target.
#define at(q) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q))
    const bool in_vector = k_ <= 32;
    const __m256i key = at(key_vec_);
    const std::uint32_t key_bits = key_bits_;
    __m256i low = _mm256_set1_epi8(-1);
    __m256i not_cr = _mm256_setzero_si256();
    std::size_t j = 0;
    for (; j < count; ++j) {
        const std::uint8_t* q = p + j * line_;
        const __m256i e = at(q + end);
        const __m256i first = at(q);
        __m256i m = _mm256_min_epu8(_mm256_sub_epi8(e, b_end), _mm256_sub_epi8(first, b));
#pragma GCC unroll 4
        for (std::size_t v = 1; v + 1 < vectors; ++v) m = _mm256_min_epu8(m, _mm256_sub_epi8(at(q + 32 * v), b));
        m = _mm256_min_epu8(m, _mm256_sub_epi8(at(q + end - 32), b));
        low = _mm256_min_epu8(low, m);
        not_cr = _mm256_or_si256(not_cr, _mm256_xor_si256(e, cr_end));
        if (in_vector ? (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, key))) & key_bits) == key_bits
                      : key_at(q))
            break;
    }
#undef at
    const __m256i high_enough = _mm256_cmpeq_epi8(_mm256_max_epu8(low, _mm256_set1_epi8(low_end)), low);
    const __m256i crs = _mm256_cmpeq_epi8(not_cr, _mm256_setzero_si256());
    return {_mm256_movemask_epi8(high_enough) == -1 && (_mm256_movemask_epi8(crs) & 1 << 30) != 0, j};
}

Lines::Look Lines::look_vector(const std::uint8_t* p, std::size_t count) const {
    if (chosen == Path::avx2 && line_ >= 64) {
        switch ((line_ - 32 + 31) / 32) {
            case 1: return look_avx2<1>(p, count);
            case 2: return look_avx2<2>(p, count);
            default: return look_avx2<3>(p, count);
        }
    }
    switch ((line_ - 16 + 15) / 16) {
        case 1: return look_sse2<1>(p, count);
        case 2: return look_sse2<2>(p, count);
        case 3: return look_sse2<3>(p, count);
        case 4: return look_sse2<4>(p, count);
        case 5: return look_sse2<5>(p, count);
        case 6: return look_sse2<6>(p, count);
        default: return look_sse2<7>(p, count);
    }
}
#endif

bool Lines::matches(const std::uint8_t* piece) const { return std::memcmp(piece, key_, k_) == 0; }

} // namespace findscan
