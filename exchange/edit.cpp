// The snapshot, the matching of lines with entries, and the write-back.
#include "edit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "convert.h"
#include "directory.h"
#include "edittext.h"

namespace exchange::edit {
namespace {

constexpr std::size_t block = 1 << 20;
constexpr std::uint64_t none = ~std::uint64_t{0};

std::string with_errno(const std::string& what) {
    const int e = errno;
    return e ? what + ": " + std::strerror(e) : what;
}

// An entry as Add writes one, 67 record bytes and CR LF, in the one place the whole record
// lies: entry_bytes long.
bool regular_entry(const std::uint8_t* p) {
    return p[sizeof(peop)] == dat_cr && p[sizeof(peop) + 1] == dat_lf && !std::memchr(p, dat_cr, sizeof(peop)) &&
           !std::memchr(p, dat_end_mark, sizeof(peop));
}

// The fields of a new line made an entry as the import makes a contact one.
bool to_new_entry(const Fields& f, long line, peop& e, std::vector<Problem>& problems, std::vector<Problem>& notes) {
    Contact c;
    c.line = line;
    c.has_name = !f.name.empty();
    c.name = {f.name, line};
    c.add_phone(f.phone, line, Kind::other, not_preferred);
    c.address = {f.address, line};
    ConvertOptions opt;
    opt.import_hints = false;
    return to_entry(c, opt, e, problems, notes);
}

} // namespace

// ---- The snapshot ----

void Snapshot::placed(std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t i = keys_.size() - 1;
    if (offsets_.empty()) {
        if (begin == i * entry_bytes && end == begin + entry_bytes) return;
        // The first entry that is not where every one before it was: from here on each
        // entry's place is kept.
        offsets_.reserve(keys_.capacity() + 1);
        for (std::uint64_t k = 0; k <= i; ++k) offsets_.push_back(k * entry_bytes);
        offsets_.back() = begin;
    }
    offsets_.push_back(end);
    // offsets_ holds the begin of every entry and the end of the last: the last pushed
    // end is the next entry's begin.
}

bool Snapshot::load(const std::string& path, const std::function<std::uint64_t(const peop&)>& each,
                    std::string& why) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (!ec) return true;  // an empty directory, made when something is added
        why = ec.message();
        return false;
    }
    errno = 0;
    if (!file_.open_read(path.c_str()) || !file_.identity(id_)) {
        why = errno && errno != EINVAL ? std::strerror(errno) : "cannot be read (not an ordinary file?)";
        return false;
    }
    std::uint64_t guess = 0;
    if (file_.size(guess)) keys_.reserve(static_cast<std::size_t>(guess / entry_bytes + 1));
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[block]);
    bool marked = false;
    if (!read_entries(buf.get(), each, marked, why)) return false;
    if (keys_.size() >= 0xFFFFFFFFull) {
        why = "holds more entries than karvex-edit can take (4,294,967,294)";
        return false;
    }
    make_filter();
    if (marked) look_behind_mark(buf.get());
    return true;
}

bool Snapshot::read_entries(std::uint8_t* buf, const std::function<std::uint64_t(const peop&)>& each, bool& marked,
                            std::string& why) {
    peop rec{};
    auto* const r = reinterpret_cast<std::uint8_t*>(&rec);
    std::size_t have = 0;          // characters of the piece being read
    std::uint64_t begin = 0, at = 0;  // where that piece began; where buf came from
    auto emit = [&](std::uint64_t end) {
        keys_.push_back(each(rec));
        placed(begin, end);
        begin = end;
    };
    while (!marked) {
        const std::ptrdiff_t got = file_.read_at(buf, block, at);
        if (got < 0) {
            why = with_errno("read error");
            return false;
        }
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        std::size_t i = 0;
        while (i < n) {
            if (have == 0 && n - i >= entry_bytes && regular_entry(buf + i)) {
                std::memcpy(r, buf + i, sizeof(peop));
                i += entry_bytes;
                emit(at + i);
                continue;
            }
            const std::uint8_t b = buf[i];
            if (b == dat_end_mark) {
                data_end_ = at + i;
                marked = true;
                break;
            }
            ++i;
            if (b == dat_cr) continue;
            if (have < sizeof(peop)) r[have] = b;
            if (++have == entry_chars) {
                have = 0;
                emit(at + i);
            }
        }
        if (!marked) at += n;
    }
    if (!marked) size_ = data_end_ = at;
    return true;
}

void Snapshot::look_behind_mark(std::uint8_t* buf) {
    if (!file_.size(size_)) size_ = data_end_ + 1;
    for (std::uint64_t from = data_end_ + 1; from < size_ && !behind_mark_;) {
        const std::ptrdiff_t got = file_.read_at(buf, block, from);
        if (got <= 0) break;
        for (std::size_t k = 0; k < static_cast<std::size_t>(got) && !behind_mark_; ++k) behind_mark_ = buf[k] != dat_end_mark;
        from += static_cast<std::uint64_t>(got);
    }
}

namespace {
constexpr std::uint64_t filter_mix[3] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull};
}

void Snapshot::make_filter() {
    std::uint64_t bits = 64;
    filter_shift_ = 58;
    while (bits < 8 * keys_.size()) {
        bits *= 2;
        --filter_shift_;
    }
    filter_.assign(static_cast<std::size_t>(bits / 64), 0);
    for (const std::uint64_t key : keys_)
        for (const std::uint64_t m : filter_mix) {
            const std::uint64_t bit = (key * m) >> filter_shift_;
            filter_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        }
}

bool Snapshot::may_hold(std::uint64_t key) const {
    if (filter_.empty()) return false;
    for (const std::uint64_t m : filter_mix) {
        const std::uint64_t bit = (key * m) >> filter_shift_;
        if (!((filter_[bit >> 6] >> (bit & 63)) & 1)) return false;
    }
    return true;
}

bool Snapshot::record(std::uint64_t i, peop& e) const {
    // The piece's characters: its bytes, CRs dropped.
    const std::uint64_t from = begin_of(i), to = begin_of(i + 1);
    std::string raw(static_cast<std::size_t>(to - from), '\0');
    if (file_.read_at(raw.data(), raw.size(), from) != static_cast<std::ptrdiff_t>(raw.size())) return false;
    raw.erase(std::remove(raw.begin(), raw.end(), static_cast<char>(dat_cr)), raw.end());
    std::memcpy(&e, raw.data(), std::min(raw.size(), sizeof(peop)));
    return true;
}

// ---- Matching ----

Matcher::Matcher(const Snapshot& s) : s_(s), used_(static_cast<std::size_t>((s.entries() + 63) / 64), 0) {}

std::uint64_t Matcher::take(std::uint64_t i) {
    used_[i >> 6] |= std::uint64_t{1} << (i & 63);
    if (kept_ > 0 && i < last_) reordered_ = true;
    last_ = i;
    ++kept_;
    next_ = i + 1;
    return i;
}

std::optional<std::uint64_t> Matcher::near(std::uint64_t key) {
    const std::uint64_t n = s_.entries();
    for (std::uint64_t i = next_; i <= next_ + look_ahead && i < n; ++i)
        if (!used(i) && s_.key(i) == key) return take(i);
    return std::nullopt;
}

std::optional<std::uint64_t> Matcher::far(std::uint64_t key) {
    const std::uint64_t n = s_.entries();
    if (n == 0 || !s_.may_hold(key)) return std::nullopt;
    if (table_.empty()) {
        std::size_t cap = 16;
        while (cap < 2 * n) cap *= 2;
        table_.assign(cap, 0);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::size_t slot = static_cast<std::size_t>(s_.key(i)) & (cap - 1);
            while (table_[slot]) slot = (slot + 1) & (cap - 1);
            table_[slot] = static_cast<std::uint32_t>(i + 1);
        }
    }
    // The entries of one key lie in one run of slots, in file order.
    const std::size_t mask = table_.size() - 1;
    std::uint64_t first = none;
    for (std::size_t slot = static_cast<std::size_t>(key) & mask; table_[slot]; slot = (slot + 1) & mask) {
        const std::uint64_t i = table_[slot] - 1;
        if (s_.key(i) != key || used(i)) continue;
        if (i >= next_) return take(i);
        if (first == none) first = i;
    }
    if (first == none) return std::nullopt;
    return take(first);
}

void Matcher::fresh(std::string_view name) {
    pair_ = std::max(pair_, next_);
    std::uint64_t place = none;
    if (pair_ < s_.entries() && !used(pair_)) place = pair_++;
    fresh_lines_.push_back({key_of(name), place});
}

Matcher::Counts Matcher::counts() const {
    Counts c;
    c.kept = kept_;
    const std::uint64_t left = s_.entries() - kept_;  // entries no line keeps
    std::vector<char> claimed(static_cast<std::size_t>(s_.entries()), 0);
    std::vector<char> paired(fresh_lines_.size(), 0);
    // By name: the entries no line keeps, looked at once each (while there are not too
    // many to read again).
    if (left > 0 && left <= 20000 && !fresh_lines_.empty()) {
        std::unordered_multimap<std::uint64_t, std::size_t> lines;
        for (std::size_t k = 0; k < fresh_lines_.size(); ++k) lines.emplace(fresh_lines_[k].name, k);
        peop e{};
        for (std::uint64_t i = 0; i < s_.entries(); ++i) {
            if (used(i) || !s_.record(i, e)) continue;
            const auto [from, to] = lines.equal_range(key_of(field_text(e.name)));
            std::size_t best = fresh_lines_.size();
            for (auto it = from; it != to; ++it)
                if (!paired[it->second]) best = std::min(best, it->second);
            if (best == fresh_lines_.size()) continue;
            paired[best] = claimed[static_cast<std::size_t>(i)] = 1;
            ++c.changed;
        }
    }
    // Else by place.
    for (std::size_t k = 0; k < fresh_lines_.size(); ++k) {
        const std::uint64_t i = fresh_lines_[k].place;
        if (paired[k] || i == none || used(i) || claimed[static_cast<std::size_t>(i)]) continue;
        claimed[static_cast<std::size_t>(i)] = 1;
        ++c.changed;
    }
    c.added = fresh_lines_.size() - c.changed;
    c.removed = left - c.changed;
    c.reordered = reordered_;
    return c;
}

// ---- The text ----

bool TextPass::is_mark() const { return line_.compare(0, mark.size(), mark) == 0; }

bool TextPass::next(Step& step) {
    bool overlong = false;
    if (!in_.read_line(line_, value_limit, overlong)) return false;
    step.line = in_.line();
    step.problems.clear();
    if (overlong) {
        step.kind = Step::Kind::problem;
        step.problems.push_back({step.line, "a line longer than " + std::to_string(value_limit) + " bytes"});
        return true;
    }
    if (is_comment(line_)) {
        step.kind = Step::Kind::comment;
        return true;
    }
    step.kind = Step::Kind::keep;
    // A line as it was written: the next entry's, one near it, or (told by its fields in
    // their canonical form) any entry's.
    const std::uint64_t as_written = key_of(line_);
    if (const auto i = matcher_.near(as_written)) {
        step.entry = *i;
        return true;
    }
    Fields f;
    if (!parse(line_, f, why_)) {
        step.kind = Step::Kind::problem;
        step.problems.push_back({step.line, why_});
        return true;
    }
    canon_.clear();
    canonical(f, canon_);
    const std::uint64_t key = canon_ == line_ ? as_written : key_of(canon_);
    std::optional<std::uint64_t> i = key == as_written ? std::nullopt : matcher_.near(key);
    if (!i) i = matcher_.far(key);
    if (i) {
        step.entry = *i;
        return true;
    }
    problems_.clear();
    if (!to_new_entry(f, step.line, step.e, problems_, step.problems)) {
        matcher_.fresh();
        step.kind = Step::Kind::problem;
        step.problems.swap(problems_);
        return true;
    }
    matcher_.fresh(field_text(step.e.name));
    step.kind = Step::Kind::add;
    return true;
}

// ---- The write-back ----

namespace {

// The new directory's entries into the rewrite: runs of the snapshot's entries that lie
// one behind the other in the file go out as one copy, from the file under the lock (which
// holds the snapshot's bytes where its entries lie: write_back made sure).
class Writer : public Entries {
public:
    explicit Writer(const Snapshot& s, Rewrite& rw) : s_(s), rw_(rw) {}

    bool keep(std::uint64_t i) override {
        const std::uint64_t from = s_.begin_of(i), to = s_.begin_of(i + 1);
        if (from != run_end_) {
            if (!flush()) return false;
            run_begin_ = from;
        }
        run_end_ = to;
        return true;
    }
    bool add(const peop& e) override {
        char bytes[entry_bytes];
        std::memcpy(bytes, &e, sizeof(peop));
        bytes[sizeof(peop)] = static_cast<char>(dat_cr);
        bytes[sizeof(peop) + 1] = static_cast<char>(dat_lf);
        return flush() && rw_.write(bytes, sizeof bytes);
    }
    bool flush() {
        if (run_end_ == none) return true;
        const std::uint64_t from = run_begin_, to = run_end_;
        run_end_ = none;
        return rw_.copy(from, to);
    }

private:
    const Snapshot& s_;
    Rewrite& rw_;
    std::uint64_t run_begin_ = 0, run_end_ = none;
};

// Whether the first n bytes of a and b are the same.
bool same_start(const OsFile& a, const OsFile& b, std::uint64_t n) {
    std::unique_ptr<char[]> x(new char[block]), y(new char[block]);
    for (std::uint64_t at = 0; at < n;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - at, block));
        if (a.read_at(x.get(), want, at) != static_cast<std::ptrdiff_t>(want) ||
            b.read_at(y.get(), want, at) != static_cast<std::ptrdiff_t>(want) || std::memcmp(x.get(), y.get(), want) != 0)
            return false;
        at += want;
    }
    return true;
}

} // namespace

WriteBack write_back(const Snapshot& s, const std::string& path, const Body& body, const Waiting& waiting) {
    WriteBack wb;
    auto fail = [&](WriteBack::Result r, std::string why) {
        wb.result = r;
        wb.why = std::move(why);
        return wb;
    };
    OsFile cur;
    errno = 0;
    if (!cur.open_append(path.c_str())) return fail(WriteBack::Result::failed, with_errno("cannot open the file"));
    switch (lock_named(cur, waiting)) {
    case Locking::busy:
        return fail(WriteBack::Result::busy, lock_busy_text());
    case Locking::failed: return fail(WriteBack::Result::failed, with_errno("cannot open the file"));
    case Locking::locked: break;
    }
    // What other writers did meanwhile: they append to the file, or write it anew with the
    // same bytes in front of the entries they add (an import; an Add before a Ctrl-Z end).
    FileId id;
    std::uint64_t size = 0;
    if (!cur.identity(id) || !cur.size(size)) return fail(WriteBack::Result::failed, with_errno("cannot look at the file"));
    const bool same = s.exists() && id == s.id();
    if (same ? size < s.size() : size < s.data_end() || !same_start(cur, s.file(), s.data_end()))
        return fail(WriteBack::Result::changed,
                    "was written anew, removed or cut by another program while you edited it, not only added to");

    Rewrite rw(cur);
    if (!rw.begin()) return fail(WriteBack::Result::failed, rw.error());
    Writer out(s, rw);
    if (!body(out) || !out.flush())
        return fail(rw.error().empty() ? WriteBack::Result::given_up : WriteBack::Result::failed, rw.error());
    // Behind the entries: what the snapshot held there, then what was added since.
    const std::uint64_t before = rw.written().chars();
    const std::uint64_t rest = s.data_end() - s.entries_end();
    if (!rw.copy(s.entries_end(), size)) return fail(WriteBack::Result::failed, rw.error());
    // A torn piece of the snapshot that an Add completed is not an entry it added.
    std::uint64_t pieces = (rw.written().chars() - before) / entry_chars;
    DataEnd rest_end;
    if (rest > 0 && pieces > 0) {
        std::string r(static_cast<std::size_t>(std::min<std::uint64_t>(rest, block)), '\0');
        if (s.file().read_at(r.data(), r.size(), s.entries_end()) > 0) rest_end.feed(r.data(), r.size());
        if (rest_end.chars() > 0) --pieces;
    }
    wb.meanwhile = pieces;
    const bool keep_old = s.exists() || size > 0;
    if (!rw.commit(keep_old)) return fail(WriteBack::Result::failed, rw.error());
    if (keep_old) wb.backup = os_link_target(path) + "~";
    wb.result = WriteBack::Result::written;
    return wb;
}

std::uint64_t find_repeats(const Snapshot& s, std::vector<bool>& repeats, std::string& why) {
    const std::uint64_t n = s.entries();
    repeats.assign(static_cast<std::size_t>(n), false);
    std::size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    // The first entry of each text, by key: an entry of a key found there is compared with
    // it, field by field, and is a repeat when they are the same.
    std::vector<std::uint32_t> firsts(cap, 0);
    auto same = [](const peop& a, const peop& b) {
        return field_text(a.name) == field_text(b.name) && field_text(a.tele) == field_text(b.tele) &&
               field_text(a.adre) == field_text(b.adre);
    };
    std::uint64_t count = 0;
    peop a{}, b{};
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t key = s.key(i);
        std::size_t slot = static_cast<std::size_t>(key) & (cap - 1);
        bool read = false, repeat = false;
        for (; firsts[slot] && !repeat; slot = (slot + 1) & (cap - 1)) {
            const std::uint64_t j = firsts[slot] - 1;
            if (s.key(j) != key) continue;
            if ((!read && !s.record(i, b)) || !s.record(j, a)) {
                why = with_errno("cannot read the directory again");
                return 0;
            }
            read = true;
            repeat = same(a, b);
        }
        if (repeat) {
            repeats[static_cast<std::size_t>(i)] = true;
            ++count;
        } else {
            firsts[slot] = static_cast<std::uint32_t>(i + 1);
        }
    }
    return count;
}

} // namespace exchange::edit
