// The text stream of the directory file: CR LF on writing, CR dropped and Ctrl-Z as the
// end on reading, one large block buffer, and appends that are whole or not at all.
#include "textfile.h"

#include "findscan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace {

constexpr std::uint8_t cr = TextFile::cr, lf = 10, eof_mark = TextFile::eof_mark;

// The block buffer, on a cache-line boundary: the kernel copies into it several times
// faster than into one that is not.
std::uint8_t* new_block(std::size_t bytes = TextFile::block) {
    return static_cast<std::uint8_t*>(::operator new[](bytes, std::align_val_t{TextFile::block_align}, std::nothrow));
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
// there): eight bytes at a time, then one at a time.
std::size_t plain_run(const std::uint8_t* p, std::size_t n) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t a = w ^ (cr * ones), z = w ^ (eof_mark * ones);
        if ((((a - ones) & ~a) | ((z - ones) & ~z)) & highs) break;
    }
    while (i < n && p[i] != cr && p[i] != eof_mark) ++i;
    return i;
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

namespace {

// ---- Find's look ahead ----

std::uint64_t ahead_from = std::uint64_t{32} << 20;  // 32 MiB still to read
unsigned ahead_parts = 3;

// A part's thread reads half a block at a time: with two of them, Find's memory stays
// within a megabyte of what it takes over a short file.
constexpr std::size_t part_block = TextFile::block / 2;

// One part of the file after the first, taken in place from its start on a thread of its own.
struct Part {
    // Made on the reading's thread, so that the part's thread allocates nothing.
    std::unique_ptr<std::uint8_t[], TextFile::FreeBlock> buf;
    std::uint64_t from = 0, to = 0;  // its bytes
    std::uint64_t reached = 0;       // the lines before this one were taken (regular, not the key's)
    bool found = false;              // the line at reached is regular and begins with the key
    std::uint8_t piece[findscan::max_line];  // the last line taken, or the one found
    std::atomic<bool> stop{false};   // no longer wanted
    std::thread thread;
};

// Lines from part.from on, whole windows of regular lines at a time, as far as the system's
// cache holds them.
void take_part(const OsFile& f, const findscan::Lines& lines, std::size_t n, Part& part) {
    const std::size_t line = lines.line();
    std::uint8_t* const buf = part.buf.get();
    std::uint64_t at = part.from;
    const std::size_t room = part_block / line * line;
    while (at < part.to && !part.stop.load(std::memory_order_relaxed)) {
        const std::uint64_t left = part.to - at;
        const std::ptrdiff_t got = f.read_cached(buf, left < room ? static_cast<std::size_t>(left) : room, at);
        if (got < static_cast<std::ptrdiff_t>(line)) break;
        const std::size_t count = static_cast<std::size_t>(got) / line;
        std::size_t done = 0;
        while (done < count) {
            const std::size_t c = std::min(window, count - done);
            const std::uint8_t* p = buf + done * line;
            const findscan::Lines::Look look = lines.look(p, c);
            if (!look.regular) break;
            const std::uint8_t* q = p + std::min(look.match, c - 1) * line;
            std::memcpy(part.piece, q, n - 1);
            part.piece[n - 1] = q[n];  // the character behind the CR
            if (look.match < c) {
                part.found = true;
                part.reached = at + (done + look.match) * line;
                return;
            }
            done += c;
        }
        at += done * line;
        if (done < count) break;
    }
    part.reached = at;
}

// The parts of the rest of a long file from `at` on, each after the first on a thread of its
// own; every thread is told to stop and waited for when it goes.
class Ahead {
public:
    Ahead(const OsFile& f, const findscan::Lines& lines, std::size_t n, std::uint64_t at, bool wanted) {
        std::uint64_t size = 0;
        if (!wanted || ahead_parts < 2 || !lines.usable() || !OsFile::can_read_cached() || !f.size(size) || size < at ||
            size - at < ahead_from)
            return;
        const unsigned cpus = std::thread::hardware_concurrency();
        const unsigned parts = std::min({ahead_parts, max_parts, cpus == 0 ? ahead_parts : cpus});
        const std::uint64_t line = lines.line(), whole = (size - at) / line;
        const OsQuietSignals quiet;
        for (unsigned i = 1; i < parts; ++i) {
            Part& part = parts_[count_];
            part.from = at + whole * i / parts * line;
            part.to = i + 1 < parts ? at + whole * (i + 1) / parts * line : size;
            if (part.from >= part.to) break;
            // A part that is not in the cache is left to the reading: asked for bytes that
            // are not there, the system would start reading them ahead for the part, in the
            // middle of the reading's own read-ahead.
            if (!f.cached(part.from, part_block)) continue;
            part.buf.reset(new_block(part_block));
            if (!part.buf) break;
            try {
                part.thread = std::thread(take_part, std::cref(f), std::cref(lines), n, std::ref(part));
            } catch (...) {  // no thread to be had: the reading goes on alone
                break;
            }
            ++count_;
        }
    }
    ~Ahead() {
        for (std::size_t i = 0; i < count_; ++i) parts_[i].stop = true;
        for (std::size_t i = 0; i < count_; ++i)
            if (parts_[i].thread.joinable()) parts_[i].thread.join();
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;

    // The next part the reading has not got to, or none.
    Part* next() { return next_ < count_ ? &parts_[next_] : nullptr; }
    // The next part once its thread is done with it.
    Part& wait() {
        parts_[next_].thread.join();
        return parts_[next_];
    }
    // On past the next part (taken or not); its thread is told to stop.
    void pass() {
        parts_[next_].stop = true;
        ++next_;
    }

private:
    static constexpr unsigned max_parts = 4;
    Part parts_[max_parts - 1];
    std::size_t count_ = 0, next_ = 0;
};

} // namespace

TextFile::LookAhead TextFile::look_ahead(LookAhead settings) {
    const LookAhead before{ahead_from, ahead_parts};
    ahead_from = settings.from_bytes;
    ahead_parts = settings.parts;
    return before;
}

// Regular lines are taken in place a window at a time; whatever is not (a window that
// fails, a piece across the end of the buffer, a short rest) goes by the byte rules. The
// reading stops at each later part's start: at a piece's start there, what the part's
// thread took is passed over.
bool TextFile::find_piece(std::uint8_t* piece, std::size_t n, const std::uint8_t* key, std::size_t k) {
    const findscan::Lines lines(n, key, k);
    ByRules rules{piece, n};
    // Only from an empty buffer: a call that starts inside one is one of many short ones.
    Ahead ahead(file_, lines, n, base_ + pos_, pos_ == len_);
    for (;;) {
        if (pos_ == len_ && !fill()) return false;
        std::size_t avail = len_ - pos_;
        if (Part* part = ahead.next()) {
            const std::uint64_t at = base_ + pos_;
            if (at == part->from) {
                if (rules.idle()) {
                    const Part& done = ahead.wait();
                    if (done.found || done.reached != at) {
                        std::memcpy(piece, done.piece, n);
                        base_ = done.found ? done.reached + lines.line() : done.reached;
                        pos_ = len_ = 0;
                        ++parts_taken_;
                    }
                    if (done.found) return true;
                }
                ahead.pass();
                continue;
            }
            if (part->from - at < avail) avail = static_cast<std::size_t>(part->from - at);
        }
        const std::uint8_t* p = buf_.get() + pos_;
        std::size_t used = 0;
        const Step s = rules.idle() ? in_place(lines, p, avail, rules, used) : rules.take(lines, p, avail, used);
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
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == lf) out.push_back(static_cast<char>(cr));
        out.push_back(static_cast<char>(p[i]));
    }
}

bool TextFile::write(const void* data, std::size_t n) { return put(data, n, false); }

bool TextFile::write_entry(const void* data, std::size_t n) { return put(data, n, true); }

bool TextFile::put(const void* data, std::size_t n, bool entry) {
    if (!file_.is_open()) return false;
    std::string out;
    out.reserve(n + 8);
    encode(data, n, out);
    Appender add(file_, write_);
    if (entry) add.cut_torn_tail();
    return add.append(out.data(), out.size()) && add.commit();
}
