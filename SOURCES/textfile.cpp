// The text stream of the directory file: CR LF on writing, CR dropped and Ctrl-Z as the
// end on reading, one large block buffer, and appends that are whole or not at all.
#include "textfile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr std::uint8_t cr = 13, lf = 10, eof_mark = 26;

// Adds the CRs among the W bytes at p to crs, and any Ctrl-Z to eofs. With W a constant
// of at most 255 the compiler makes vector code of it and the byte counts cannot overflow.
template <std::size_t W>
void count_marks(const std::uint8_t* p, std::size_t& crs, unsigned& eofs) {
    std::uint8_t c = 0, z = 0;
    for (std::size_t j = 0; j < W; ++j) {
        c = static_cast<std::uint8_t>(c + (p[j] == cr));
        z = static_cast<std::uint8_t>(z | (p[j] == eof_mark));
    }
    crs += c;
    eofs |= z;
}

// Whether the span of lines line bytes long each, from p, holds no Ctrl-Z and a CR only
// at index cr_at of each line: the marks are counted over the whole span, then each
// line's CR is looked at.
bool regular_lines(const std::uint8_t* p, std::size_t lines, std::size_t line, std::size_t cr_at) {
    const std::size_t len = lines * line;
    std::size_t crs = 0;
    unsigned eofs = 0;
    std::size_t i = 0;
    for (; i + 224 <= len; i += 224) count_marks<224>(p + i, crs, eofs);
    for (; i + 16 <= len; i += 16) count_marks<16>(p + i, crs, eofs);
    for (; i < len; ++i) count_marks<1>(p + i, crs, eofs);
    if (eofs || crs != lines) return false;
    for (std::size_t j = 0; j < lines; ++j)
        if (p[j * line + cr_at] != cr) return false;
    return true;
}

// Tells whether characters begin with a key of up to 16 bytes: the key and a mask of its
// bytes as two 64-bit words, compared with the first 16 bytes at once.
class Prefix {
public:
    Prefix(const std::uint8_t* key, std::size_t k) : key_(key), k_(k) {
        std::uint8_t kb[16] = {}, mb[16] = {};
        if (k <= 16) {
            std::memcpy(kb, key, k);
            std::memset(mb, 0xFF, k);
        }
        std::memcpy(k_lo_, kb, 8);
        std::memcpy(k_hi_, kb + 8, 8);
        std::memcpy(m_lo_, mb, 8);
        std::memcpy(m_hi_, mb + 8, 8);
    }
    // q has at least 16 readable bytes.
    bool wide(const std::uint8_t* q) const {
        if (k_ > 16) return std::memcmp(q, key_, k_) == 0;
        std::uint64_t lo, hi, klo, khi, mlo, mhi;
        std::memcpy(&lo, q, 8);
        std::memcpy(&hi, q + 8, 8);
        std::memcpy(&klo, k_lo_, 8);
        std::memcpy(&khi, k_hi_, 8);
        std::memcpy(&mlo, m_lo_, 8);
        std::memcpy(&mhi, m_hi_, 8);
        return (((lo ^ klo) & mlo) | ((hi ^ khi) & mhi)) == 0;
    }
    bool plain(const std::uint8_t* q) const { return std::memcmp(q, key_, k_) == 0; }

private:
    const std::uint8_t* key_;
    std::size_t k_;
    std::uint8_t k_lo_[8], k_hi_[8], m_lo_[8], m_hi_[8];
};

} // namespace

bool TextFile::open_append(const char* path) {
    close();
    buf_.reset(new (std::nothrow) std::uint8_t[block]);
    if (!buf_) return false;
    return file_.open_append(path);
}

bool TextFile::open_read(const char* path) {
    close();
    buf_.reset(new (std::nothrow) std::uint8_t[block]);
    if (!buf_) return false;
    pos_ = len_ = 0;
    base_ = 0;
    mark_at_ = -1;
    ended_ = false;
    return file_.open_read(path);
}

void TextFile::close() {
    file_.close();
    buf_.reset();
    pos_ = len_ = 0;
    base_ = 0;
    mark_at_ = -1;
    ended_ = false;
}

void TextFile::rewind() {
    if (!file_.is_open()) return;
    file_.rewind();
    pos_ = len_ = 0;
    base_ = 0;
    mark_at_ = -1;
    ended_ = false;
}

// Refills the buffer; false at the end of the file or on a read error.
bool TextFile::fill() {
    if (ended_ || !file_.is_open() || !buf_) return false;
    const std::ptrdiff_t n = file_.read(buf_.get(), block);
    base_ += len_;
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
}

int TextFile::getc() {
    for (;;) {
        if (pos_ == len_ && !fill()) return -1;
        std::uint8_t c = buf_[pos_++];
        if (c == cr) continue;
        if (c == eof_mark) {
            mark_at_ = static_cast<std::int64_t>(base_ + pos_ - 1);
            ended_ = true;
            pos_ = len_ = 0;
            return -1;
        }
        return c;
    }
}

std::size_t TextFile::read(std::uint8_t* dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (pos_ == len_ && !fill()) break;
        // Copy up to the next CR or Ctrl-Z in one piece.
        const std::uint8_t* p = buf_.get() + pos_;
        std::size_t avail = len_ - pos_, want = n - got, take = 0;
        std::size_t lim = avail < want ? avail : want;
        while (take < lim && p[take] != cr && p[take] != eof_mark) ++take;
        std::memcpy(dst + got, p, take);
        got += take;
        pos_ += take;
        if (take < lim) {
            if (p[take] == cr) {
                ++pos_;
            } else {
                mark_at_ = static_cast<std::int64_t>(base_ + pos_);
                ended_ = true;
                pos_ = len_ = 0;
                break;
            }
        }
    }
    return got;
}

// Two ways through the stream, giving the same pieces. At the start of a piece, a window
// of whole lines of n - 1 characters, CR and one character is taken as it stands when it
// holds no Ctrl-Z and no other CR (the usual directory file: 67 record bytes, CR LF); its
// pieces are the lines without their CR. Anything else (a window that fails, a piece
// across the end of the buffer, a short rest) goes one byte at a time by the rules, for
// at least the window, then on to the next piece's start.
bool TextFile::find_piece(std::uint8_t* piece, std::size_t n, const std::uint8_t* key, std::size_t k) {
    constexpr std::size_t window = 64;  // lines checked and compared together
    const std::size_t line = n + 1;
    const Prefix match(key, k);
    // The first k characters of a line are its bytes when the key ends before the CR.
    const bool lines_ok = n >= 2 && k < n;
    const bool wide = n - 1 >= 16;
    std::size_t have = 0;   // characters of the current piece in piece
    std::size_t slow = 0;   // bytes still to take one at a time
    for (;;) {
        if (pos_ == len_ && !fill()) return false;
        const std::uint8_t* p = buf_.get() + pos_;
        const std::size_t avail = len_ - pos_;
        if (have == 0 && slow == 0) {
            const std::size_t lines = lines_ok ? std::min(avail / line, window) : 0;
            if (lines > 0 && regular_lines(p, lines, line, n - 1)) {
                for (std::size_t j = 0; j < lines; ++j) {
                    const std::uint8_t* q = p + j * line;
                    if (wide ? match.wide(q) : match.plain(q)) {
                        std::memcpy(piece, q, n - 1);
                        piece[n - 1] = q[n];
                        pos_ += (j + 1) * line;
                        return true;
                    }
                }
                const std::uint8_t* last = p + (lines - 1) * line;
                std::memcpy(piece, last, n - 1);
                piece[n - 1] = last[n];
                pos_ += lines * line;
                continue;
            }
            slow = lines > 0 ? lines * line : avail;
        }
        std::size_t i = 0;
        while (i < avail && (slow > 0 || have > 0)) {
            const std::uint8_t c = p[i++];
            if (slow > 0) --slow;
            if (c == cr) continue;
            if (c == eof_mark) {
                ended_ = true;
                pos_ = len_ = 0;
                return false;
            }
            piece[have++] = c;
            if (have == n) {
                have = 0;
                if (match.plain(piece)) {
                    pos_ += i;
                    return true;
                }
            }
        }
        pos_ += i;
    }
}

bool TextFile::write(const void* data, std::size_t n) {
    if (!file_.is_open()) return false;
    std::string out;
    out.reserve(n + 8);
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == lf) out.push_back(static_cast<char>(cr));
        out.push_back(static_cast<char>(p[i]));
    }
    Appender add(file_, write_);
    return add.append(out.data(), out.size()) && add.commit();
}
