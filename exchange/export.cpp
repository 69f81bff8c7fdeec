// The four export formats. Every field is its stored text up to the terminator, each byte
// turned into UTF-8 by the code page's stored-text table (control bytes as U+FFFD, so none
// is ever written raw), trailing spaces kept.
#include "export.h"

#include <array>
#include <bit>
#include <vector>
#include <cerrno>
#include <cstring>
#include <future>

#include "cli.h"
#include "storedtext.h"
#include "directory.h"

namespace exchange {
namespace {

// How each byte of stored text goes out in one kind of value: its UTF-8, taken once from
// the code page table, or what the value's syntax puts in its place (at most 4 bytes,
// always copied whole: the buffer has room).
struct OutByte {
    char bytes[4];
    std::uint8_t len;
};
using OutTable = std::array<OutByte, 256>;

// replace(b) gives what stands for byte b in place of its UTF-8, or "".
OutTable make_table(std::string_view (*replace)(unsigned char)) {
    OutTable t{};
    for (std::size_t b = 0; b < t.size(); ++b) {
        std::string_view s = replace(static_cast<unsigned char>(b));
        if (s.empty()) s = cp437_text(static_cast<std::uint8_t>(b));
        t[b].len = static_cast<std::uint8_t>(s.size());
        std::memcpy(t[b].bytes, s.data(), s.size());
    }
    return t;
}

// Plain text: abook, the tab-separated lines, CSV fields that need no quotes.
const OutTable plain_text = make_table([](unsigned char) { return std::string_view(); });
// vCard text values: backslash, comma and semicolon are escaped (a line feed never comes
// through: it is a control byte and so U+FFFD).
const OutTable vcard_text = make_table([](unsigned char b) {
    return b == '\\' ? std::string_view("\\\\") : b == ',' ? "\\," : b == ';' ? "\\;" : "";
});
// A vCard parameter value in double quotes: the circumflex encoding of ^ and " (RFC 6868).
const OutTable param_text =
    make_table([](unsigned char b) { return b == '^' ? std::string_view("^^") : b == '"' ? "^'" : ""; });
// A quoted CSV field: a double quote doubled.
const OutTable csv_quoted =
    make_table([](unsigned char b) { return b == '"' ? std::string_view("\"\"") : ""; });

constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
// The high bit of each zero byte of x (and possibly of bytes above a zero one).
constexpr std::uint64_t zero(std::uint64_t x) { return (x - ones) & ~x & highs; }

// The high bit of each of the 8 bytes in w that is below 0x20, is 0x7F, is one of the bytes
// c1, c2, c3 (each given 8 times), or has its high bit set: those do not go out as they
// are. The lowest one flagged is always such a byte; those above it may be flagged wrongly.
inline std::uint64_t special_bytes(std::uint64_t w, std::uint64_t c1, std::uint64_t c2, std::uint64_t c3) {
    return (w | (w - 0x2020202020202020ull) | zero(w ^ 0x7F7F7F7F7F7F7F7Full) | zero(w ^ c1) | zero(w ^ c2) |
            zero(w ^ c3)) & highs;
}

// Field's bytes at p through table T, whose only ASCII bytes that do not go out as they are
// (beside the control bytes) are among A, B and C. Eight bytes at a time: the plain ones
// before the first that is not are copied whole, that one goes through the table, and the
// next eight are looked at from the byte behind it. (The first flagged byte of a word is
// exact; flags above it may not be, and are looked at again. The buffer has room for the
// eight bytes copied past the plain ones.)
template <const OutTable& T, unsigned char A, unsigned char B, unsigned char C>
inline char* put_text(char* p, std::string_view field) {
    constexpr std::uint64_t c1 = A * ones, c2 = B * ones, c3 = C * ones;
    auto one = [&](unsigned char b) {
        std::memcpy(p, T[b].bytes, 4);
        p += T[b].len;
    };
    const char* s = field.data();
    std::size_t n = field.size();
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, s, 8);
        const std::uint64_t flags = special_bytes(w, c1, c2, c3);
        std::memcpy(p, s, 8);
        if (flags == 0) {
            p += 8;
            s += 8;
            n -= 8;
            continue;
        }
        if constexpr (std::endian::native == std::endian::little) {
            const std::size_t k = static_cast<std::size_t>(std::countr_zero(flags)) / 8;
            p += k;
            one(static_cast<unsigned char>(s[k]));
            s += k + 1;
            n -= k + 1;
        } else {
            for (int k = 0; k < 8; ++k) one(static_cast<unsigned char>(s[k]));
            s += 8;
            n -= 8;
        }
    }
    for (; n > 0; --n) one(static_cast<unsigned char>(*s++));
    return p;
}

// A NUL never stands in a field's text: with 0 as the specials, the table is plain.
char* put_plain(char* p, std::string_view field) { return put_text<plain_text, 0, 0, 0>(p, field); }

char* put_literal(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

char* put_vcard_text(char* p, std::string_view field) { return put_text<vcard_text, '\\', ',', ';'>(p, field); }

char* put_param_value(char* p, std::string_view field) {
    *p++ = '"';
    p = put_text<param_text, '^', '"', '"'>(p, field);
    *p++ = '"';
    return p;
}

// Folds the content line written at line..end in place at 75 octets (a fold is CR LF and
// a space), never inside a UTF-8 sequence, and ends it with CR LF; the buffer has room
// behind it. Returns the end.
char* fold_long_line(char* line, char* end) {
    constexpr std::size_t width = 75;
    std::size_t len = static_cast<std::size_t>(end - line);
    if (len > width) {
        // Where each fold goes, then the pieces moved to their places from the last.
        std::size_t cuts[16];
        std::size_t n = 0;
        for (std::size_t at = 0, room = width; len - at > room; room = width - 1) {
            std::size_t cut = at + room;
            while (cut > at && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            cuts[n++] = cut;
            at = cut;
        }
        static constexpr char fold[3] = {'\r', '\n', ' '};
        for (std::size_t k = n; k-- > 0;) {
            const std::size_t from = cuts[k], to = k + 1 < n ? cuts[k + 1] : len;
            std::memmove(line + from + sizeof fold * (k + 1), line + from, to - from);
            std::memcpy(line + from + sizeof fold * k, fold, sizeof fold);
        }
        end = line + len + sizeof fold * n;
    }
    end[0] = '\r';
    end[1] = '\n';
    return end + 2;
}

// The usual line fits in 75 octets: only its CR LF.
inline char* fold_line(char* line, char* end) {
    if (end - line > 75) return fold_long_line(line, end);
    end[0] = '\r';
    end[1] = '\n';
    return end + 2;
}

// A UID that stays the same from one export to the next: a UUID (version 8, made by the
// program) from the entry's place in the file and its 67 record bytes. The nine 8-byte
// words are folded together with rotations in two lanes, each then mixed with the place
// by the SplitMix64 finish.
struct HexPair {
    char c[2];
};
const std::array<HexPair, 256> hex_pairs = [] {
    static constexpr char digits[] = "0123456789abcdef";
    std::array<HexPair, 256> t{};
    for (std::size_t b = 0; b < t.size(); ++b) t[b] = {{digits[b >> 4], digits[b & 0xF]}};
    return t;
}();

// The UUID's two halves from the key.
void uuid_of(const UidKey& key, std::uint64_t& hi, std::uint64_t& lo) {
    const std::uint64_t index = key.number;
    auto rotl = [](std::uint64_t x, std::size_t r) {
        r &= 63;
        return r == 0 ? x : (x << r) | (x >> (64 - r));
    };
    auto finish = [](std::uint64_t x) {
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    };
    hi = 0;
    lo = 0;
    for (std::size_t k = 0; k < 9; ++k) {
        std::uint64_t w;
        std::memcpy(&w, key.bytes + 8 * k, 8);
        hi ^= rotl(w, 7 * k);
        lo ^= rotl(w, 11 * k + 5);
    }
    hi = finish(hi + index * 0x9E3779B97F4A7C15ull);
    lo = finish(lo ^ hi ^ ~index);
    hi = (hi & ~0xF000ull) | 0x8000ull;        // version 8
    lo = (lo & ~(3ull << 62)) | (2ull << 62);  // RFC 4122 variant
}

// The 36 characters of the UUID at p.
char* put_uuid(char* p, const UidKey& key) {
    std::uint64_t hi, lo;
    uuid_of(key, hi, lo);
    // The 32 hex digits, then in the groups 8-4-4-4-12.
    char hex[32];
    for (std::size_t k = 0; k < 8; ++k) {
        std::memcpy(hex + 2 * k, hex_pairs[(hi >> (56 - 8 * k)) & 0xFF].c, 2);
        std::memcpy(hex + 16 + 2 * k, hex_pairs[(lo >> (56 - 8 * k)) & 0xFF].c, 2);
    }
    std::memcpy(p, hex, 8);
    p[8] = '-';
    std::memcpy(p + 9, hex + 8, 4);
    p[13] = '-';
    std::memcpy(p + 14, hex + 12, 4);
    p[18] = '-';
    std::memcpy(p + 19, hex + 16, 4);
    p[23] = '-';
    std::memcpy(p + 24, hex + 20, 12);
    return p + 36;
}

char* put_uid(char* p, const UidKey& key) { return put_literal(put_uuid(put_literal(p, "UID:urn:uuid:"), key), "\r\n"); }

// A comma or a double quote (a CR or LF never comes through: control bytes are U+FFFD),
// or a space at either end: a reader takes blanks outside quotes for no part of the field.
bool csv_needs_quotes(std::string_view field) {
    if (!field.empty() && (field.front() == ' ' || field.back() == ' ')) return true;
    return std::memchr(field.data(), ',', field.size()) || std::memchr(field.data(), '"', field.size());
}

char* put_csv(char* p, std::string_view field) {
    if (!csv_needs_quotes(field)) return put_plain(p, field);
    *p++ = '"';
    p = put_text<csv_quoted, '"', '"', '"'>(p, field);
    *p++ = '"';
    return p;
}

} // namespace

UidKey uid_of_place(const peop& e, std::uint64_t place) {
    UidKey key;
    std::memcpy(key.bytes, &e, sizeof(peop));
    key.number = place;
    return key;
}

UidKey uid_of_name(std::string_view name, std::uint64_t occurrence) {
    UidKey key;
    std::memcpy(key.bytes, name.data(), std::min(name.size(), sizeof key.bytes - 1));
    key.bytes[sizeof key.bytes - 1] = 'N';  // apart from every record's bytes
    key.number = occurrence;
    return key;
}

std::string uuid_text(const UidKey& key) {
    char buf[40];
    return std::string(buf, put_uuid(buf, key));
}

Sink::Sink(std::FILE* out) : out_(out), own_(new char[capacity]), buf_(own_.get()), cap_(capacity) {}

Sink::Sink(std::vector<char>& into) : into_(&into) {
    if (into.size() < capacity) into.resize(capacity);
    buf_ = into.data();
    cap_ = into.size();
}

void Sink::make_room(std::size_t n) {
    if (!into_) {
        flush();
        return;
    }
    into_->resize(std::max(2 * into_->size(), len_ + n));
    buf_ = into_->data();
    cap_ = into_->size();
}

void Sink::put(std::string_view s) {
    while (!s.empty()) {
        const std::size_t n = into_ ? s.size() : std::min(s.size(), capacity);
        std::memcpy(room(n), s.data(), n);
        commit(n);
        s.remove_prefix(n);
    }
}

bool Sink::flush() {
    if (len_ > 0 && out_ && ok_) {
        errno = 0;
        if (std::fwrite(buf_, 1, len_, out_) != len_) {
            ok_ = false;
            err_ = errno;
        }
    }
    if (!into_) len_ = 0;
    return ok_;
}

bool export_entries(DirectoryReader& dir, Format f, std::FILE* out, int& write_errno,
                    const std::function<void(std::uint64_t)>& tick) {
    const WriteOut write = [out](const char* data, std::size_t n, int& e) {
        errno = 0;
        if (std::fwrite(data, 1, n, out) == n) return true;
        e = errno;
        return false;
    };
    return export_entries(dir, f, write, write_errno, tick);
}

bool export_entries(DirectoryReader& dir, Format f, const WriteOut& write, int& write_errno,
                    const std::function<void(std::uint64_t)>& tick) {
    // The entries go in rounds of a few batches. The batches of a round are converted at
    // once, each on a thread of its own, while the round before is written, in order, on
    // another: writing a file costs about what converting does. The two rounds' room is
    // made once, so memory stays the same whatever the number of entries.
    constexpr std::size_t batch = 16384, batches = 3;
    struct Batch {
        std::vector<peop> entries;  // copied: the reader's pointer lasts until its next call
        std::vector<char> text;
        std::size_t len = 0;
    };
    std::array<std::array<Batch, batches>, 2> rounds;
    std::future<bool> written;  // the write of the round before
    const auto last_written = [&] { return !written.valid() || written.get(); };
    write_errno = 0;
    std::uint64_t count = 0;
    for (std::size_t r = 0;; r ^= 1) {
        std::array<Batch, batches>& round = rounds[r];
        std::array<std::future<void>, batches> converting;
        bool last = false;
        for (Batch& b : round) {
            b.entries.clear();
            b.len = 0;
        }
        for (std::size_t k = 0; k < batches && !last; ++k) {
            Batch& b = round[k];
            while (b.entries.size() < batch && !last) {
                const peop* e = dir.next();
                if (e) b.entries.push_back(*e);
                else last = true;
            }
            converting[k] = std::async(std::launch::async, [f, &b, first = count] {
                Sink sink(b.text);
                Exporter exporter(f, sink, first);
                if (first == 0) exporter.begin();
                for (const peop& e : b.entries) exporter.entry(e);
                b.len = sink.gathered().size();
            });
            count += b.entries.size();
        }
        for (std::future<void>& c : converting)
            if (c.valid()) c.get();
        tick(count);
        if (!last_written()) return false;
        written = std::async(std::launch::async, [&round, &write, &write_errno] {
            for (const Batch& b : round)
                if (b.len > 0 && !write(b.text.data(), b.len, write_errno)) return false;
            return true;
        });
        if (last) return last_written();
    }
}

void Exporter::begin() {
    switch (format_) {
    case Format::csv:
        out_.put("name,phone,address\r\n");
        break;
    case Format::abook:
        out_.put("# abook addressbook file\n\n[format]\nprogram=karvex-export\nversion=" + std::string(cli::karvex_version) + "\n\n");
        break;
    case Format::vcard:
    case Format::text:
    case Format::vdir:  // one card a file: VdirWriter
        break;
    }
}

void Exporter::entry(const peop& e) {
    switch (format_) {
    case Format::vcard:
    case Format::vdir: vcard(e, uid_of_place(e, count_)); break;
    case Format::csv: csv(e); break;
    case Format::abook: abook(e); break;
    case Format::text: text(e); break;
    }
    ++count_;
}

// BEGIN, VERSION, UID, FN, N (the whole name as the family name: the record does not tell
// given and family names apart), TEL and ADR when not empty (the whole address as the
// street, and as the label unless it holds a colon), END.
void Exporter::vcard_entry(const peop& e, const UidKey& key) {
    vcard(e, key);
    ++count_;
}

void Exporter::vcard(const peop& e, const UidKey& key) {
    const std::string_view name = field_text(e.name), tele = field_text(e.tele),
                           adre = field_text(e.adre);
    char* const start = out_.room(max_entry);
    char* p = put_uid(put_literal(start, "BEGIN:VCARD\r\nVERSION:4.0\r\n"), key);
    // FN and N hold the same text (at most 45 octets: neither line is ever folded).
    char* const fn = put_literal(p, "FN:");
    char* const fn_end = put_vcard_text(fn, name);
    p = fold_line(p, fn_end);
    const std::size_t fn_len = static_cast<std::size_t>(fn_end - fn);
    char* n = put_literal(p, "N:");
    std::memcpy(n, fn, fn_len);
    p = fold_line(p, put_literal(n + fn_len, ";;;;"));
    if (!tele.empty()) p = fold_line(p, put_vcard_text(put_literal(p, "TEL:"), tele));
    if (!adre.empty()) {
        // A colon in the label, quoted as it is, is taken for the value's start by readers
        // that do not look at quotes (abook, which then crashes): such an address goes
        // into the street alone.
        char* l = p;
        if (adre.find(':') == std::string_view::npos) l = put_param_value(put_literal(l, "ADR;LABEL="), adre);
        else l = put_literal(l, "ADR");
        l = put_literal(put_vcard_text(put_literal(l, ":;;"), adre), ";;;;");
        p = fold_line(p, l);
    }
    p = put_literal(p, "END:VCARD\r\n");
    out_.commit(static_cast<std::size_t>(p - start));
}

void Exporter::csv(const peop& e) {
    char* const start = out_.room(max_entry);
    char* p = put_csv(start, field_text(e.name));
    *p++ = ',';
    p = put_csv(p, field_text(e.tele));
    *p++ = ',';
    p = put_csv(p, field_text(e.adre));
    p = put_literal(p, "\r\n");
    out_.commit(static_cast<std::size_t>(p - start));
}

// One numbered item a section; abook keeps each value to the line's end.
void Exporter::abook(const peop& e) {
    char* const start = out_.room(max_entry);
    char* p = start + std::snprintf(start, 32, "[%llu]\n", static_cast<unsigned long long>(count_));
    p = put_literal(put_plain(put_literal(p, "name="), field_text(e.name)), "\n");
    if (const auto tele = field_text(e.tele); !tele.empty())
        p = put_literal(put_plain(put_literal(p, "phone="), tele), "\n");
    if (const auto adre = field_text(e.adre); !adre.empty())
        p = put_literal(put_plain(put_literal(p, "address="), adre), "\n");
    *p++ = '\n';
    out_.commit(static_cast<std::size_t>(p - start));
}

void Exporter::text(const peop& e) {
    char* const start = out_.room(max_entry);
    char* p = put_plain(start, field_text(e.name));
    *p++ = '\t';
    p = put_plain(p, field_text(e.tele));
    *p++ = '\t';
    p = put_plain(p, field_text(e.adre));
    *p++ = '\n';
    out_.commit(static_cast<std::size_t>(p - start));
}

} // namespace exchange
