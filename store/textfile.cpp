// The text stream of the directory file: CR LF on writing, CR dropped and Ctrl-Z as the
// end on reading, one large block buffer, Find's scan, and the entry Add writes.
#include "textfile.h"

#include "findscan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr std::uint8_t cr = TextFile::cr, lf = dat_lf, eof_mark = TextFile::eof_mark;

// The block buffer, on a cache-line boundary: the kernel copies into it several times
// faster than into one that is not.
std::uint8_t* new_block() {
    return static_cast<std::uint8_t*>(
        ::operator new[](TextFile::block, std::align_val_t{TextFile::block_align}, std::nothrow));
}

// ---- Find's scan ----

// Lines looked at and compared together where they stand.
constexpr std::size_t window = 64;

// What one step of the scan came to.
enum class Step { more, found, ended };

// A piece put together one byte at a time by the reading rules (every CR dropped, a Ctrl-Z
// the end): for at least the bytes owed, then on to the next piece's start.
struct ByRules {
    std::uint8_t* piece;
    std::size_t n;
    std::size_t have = 0;  // characters of the current piece in piece
    std::size_t owed = 0;  // bytes still to take this way

    bool idle() const { return have == 0 && owed == 0; }

    // Takes bytes of the avail at p; used: how many.
    Step take(const findscan::Lines& lines, const std::uint8_t* p, std::size_t avail, std::size_t& used) {
        std::size_t i = 0;
        Step s = Step::more;
        while (i < avail && !idle() && s == Step::more) {
            const std::uint8_t c = p[i++];
            if (owed > 0) --owed;
            if (c == cr) continue;
            if (c == eof_mark) {
                s = Step::ended;
                break;
            }
            piece[have++] = c;
            if (have == n) {
                have = 0;
                if (lines.matches(piece)) s = Step::found;
            }
        }
        used = i;
        return s;
    }
};

// At a piece's start, with avail bytes at p: a window of whole regular lines is taken in
// place, its pieces being the lines without their CR (the last one read, or the match, is
// left in piece). Anything else is owed to the byte rules, for at least the window.
Step in_place(const findscan::Lines& lines, const std::uint8_t* p, std::size_t avail, ByRules& rules,
              std::size_t& used) {
    const std::size_t line = lines.line();
    const std::size_t count = lines.usable() ? std::min(avail / line, window) : 0;
    used = 0;
    const findscan::Lines::Look look = count > 0 ? lines.look(p, count) : findscan::Lines::Look{false, 0};
    if (!look.regular) {
        rules.owed = count > 0 ? count * line : avail;
        return Step::more;
    }
    const std::size_t last = std::min(look.match, count - 1);
    const std::uint8_t* q = p + last * line;
    std::memcpy(rules.piece, q, rules.n - 1);
    rules.piece[rules.n - 1] = q[rules.n];  // the character behind the CR
    used = (last + 1) * line;
    return look.match < count ? Step::found : Step::more;
}

} // namespace

bool TextFile::open_append(const char* path) {
    close();
    buf_.reset(new_block());
    if (!buf_) return false;
    return file_.open_append(path);
}

bool TextFile::open_read(const char* path) {
    close();
    buf_.reset(new_block());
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
    pos_ = len_ = 0;
    base_ = 0;
    mark_at_ = -1;
    ended_ = false;
}

// Refills the buffer with what follows it in the file; false at the end of the file or on
// a read error.
bool TextFile::fill() {
    if (ended_ || !file_.is_open() || !buf_) return false;
    const std::uint64_t at = base_ + len_;
    const std::ptrdiff_t n = file_.read_at(buf_.get(), block, at);
    base_ = at;
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
}

int TextFile::getc_rules() {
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

namespace {

// How many of the n bytes at p come before the first CR or Ctrl-Z (n when neither is
// there).
std::size_t plain_run(const std::uint8_t* p, std::size_t n) {
    if (const void* c = std::memchr(p, cr, n)) n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(c) - p);
    if (const void* z = std::memchr(p, eof_mark, n)) n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - p);
    return n;
}

} // namespace

std::size_t TextFile::read(std::uint8_t* dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (pos_ == len_ && !fill()) break;
        // Copy up to the next CR or Ctrl-Z in one piece.
        const std::uint8_t* p = buf_.get() + pos_;
        std::size_t avail = len_ - pos_, want = n - got, take = 0;
        std::size_t lim = avail < want ? avail : want;
        take = plain_run(p, lim);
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

// Regular lines are taken in place a window at a time; whatever is not (a window that
// fails, a piece across the end of the buffer, a short rest) goes by the byte rules.
bool TextFile::find_piece(std::uint8_t* piece, std::size_t n, const std::uint8_t* key, std::size_t k) {
    const findscan::Lines lines(n, key, k);
    ByRules rules{piece, n};
    for (;;) {
        if (pos_ == len_ && !fill()) return false;
        const std::uint8_t* p = buf_.get() + pos_;
        std::size_t used = 0;
        const Step s = rules.idle() ? in_place(lines, p, len_ - pos_, rules, used)
                                    : rules.take(lines, p, len_ - pos_, used);
        pos_ += used;
        if (s == Step::found) return true;
        if (s == Step::ended) {
            ended_ = true;
            pos_ = len_ = 0;
            return false;
        }
    }
}

void TextFile::encode(const void* data, std::size_t n, std::string& out) {
    // The bytes between line feeds in runs, each line feed as CR LF.
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const void* at = std::memchr(p, lf, n);
        const std::size_t run = at ? static_cast<std::size_t>(static_cast<const char*>(at) - p) : n;
        out.append(p, run);
        if (!at) break;
        out.push_back(static_cast<char>(cr));
        out.push_back(static_cast<char>(lf));
        p += run + 1;
        n -= run + 1;
    }
}

bool TextFile::write_entry(const void* data, std::size_t n, const Waiting& waiting) {
    if (!file_.is_open()) return false;
    std::string out;
    out.reserve(n + 8);
    encode(data, n, out);
    const EntrySource entry = [&](const Put& put) { return put(out.data(), out.size()); };
    return add_entries(file_, entry, false, waiting, write_) == Added::added;
}
