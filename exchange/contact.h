// What karvex-import reads from other address books: contacts of a name (or the
// organisation's, when the contact has no person's name), the phone numbers it has, each
// with its kind and preference, and the best of its addresses, as UTF-8 text, each with the
// input line it came from; and the problems found on the way, by line. The readers of
// vCard, CSV, abook and text files all give these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

struct Field {
    std::string text;  // UTF-8
    long line = 0;     // where it was read; 0: not given
};

// What a phone number or an address is for, as the producer says.
enum class Kind : std::uint8_t { other, mobile, home, work };

// Preference as a rank: lower is more preferred; none is given as not_preferred.
inline constexpr int not_preferred = 1000;

struct Phone {
    Field number;
    Kind kind = Kind::other;
    int rank = not_preferred;
};

struct Contact {
    Field name, org, address;
    std::vector<Phone> phones;  // in the order the input gives them
    long line = 0;              // where the contact begins
    bool has_name = false;      // the input gave a name (FN, N, a name column...), even an empty one
    int address_rank = not_preferred + 10;  // how good the address is (offer_address)

    // Empties the contact and keeps the memory of its phones for the next one.
    void clear() {
        name.text.clear();
        org.text.clear();
        address.text.clear();
        name.line = org.line = address.line = 0;
        phones.clear();
        line = 0;
        has_name = false;
        address_rank = not_preferred + 10;
    }
    void add_phone(std::string text, long at, Kind kind, int rank) {
        if (!text.empty()) phones.push_back({{std::move(text), at}, kind, rank});
    }
    // Keeps the address when it is better than the one kept: preferred first (by rank),
    // then a home address, then the first one given.
    void offer_address(const std::string& text, long at, Kind kind, int rank) {
        if (text.empty()) return;
        const int r = rank < not_preferred ? rank : not_preferred + (kind == Kind::home ? 0 : 1);
        if (r >= address_rank) return;
        address.text.assign(text);
        address.line = at;
        address_rank = r;
    }
};

struct Problem {
    long line = 0;
    std::string what;
};

// A reader gives one contact at a time.
enum class Read {
    contact,  // a contact
    problem,  // a problem with one contact; reading goes on behind it
    fatal,    // a problem that ends this input
    end,      // the end of the input
};

// The character set of an input's bytes: UTF-8 unless a byte-order mark or --charset says
// otherwise. Everything else is turned into UTF-8 as it is read.
enum class Charset : std::uint8_t { utf8, utf16le, utf16be, windows1252, latin1, cp437 };

// Parses a --charset name (utf-8, windows-1252, iso-8859-1, cp437, utf-16le/be and their
// usual spellings); false for one not known.
bool parse_charset(std::string_view name, Charset& cs);
std::string_view charset_name(Charset cs);

// Bytes of an input stream through a large buffer, with the line count, as UTF-8.
class ByteInput {
public:
    // The bytes of f in charset cs. A UTF-8 or UTF-16 byte-order mark at its start is
    // passed over and settles the charset; so does text that is plainly UTF-16 (every other
    // byte a NUL in its first line).
    explicit ByteInput(std::FILE* f, Charset cs = Charset::utf8);
    // The next byte, or -1 at the end (or on a read error: see failed()).
    int get() {
        if (pos_ == len_ && !fill()) return -1;
        return buf_[pos_++];
    }
    int peek() {
        if (pos_ == len_ && !fill()) return -1;
        return buf_[pos_];
    }
    bool failed() const { return failed_; }
    // The charset the input turned out to be in.
    Charset charset() const { return cs_; }
    // The bytes read so far without taking them, at least up to the first line end when
    // the first block holds one (for a look at a file's first line).
    std::string_view ahead() {
        if (pos_ == len_) fill();
        return {reinterpret_cast<const char*>(buf_.get() + pos_), len_ - pos_};
    }

    // Reads one line into out, without its line end: a line feed (with a CR before it) or,
    // in a file whose first block has CRs and no line feed, a CR alone. Keeps at most limit
    // bytes of it (overlong is set when there were more); false at the end when no byte was
    // left. line() is then that line's number.
    bool read_line(std::string& out, std::size_t limit, bool& overlong);
    long line() const { return line_; }

    static constexpr std::size_t block = std::size_t{64} * 1024;

private:
    bool fill();
    bool fill_raw();
    void decode(const unsigned char* raw, std::size_t n);

    std::FILE* f_;
    Charset cs_;
    std::unique_ptr<unsigned char[]> buf_;
    std::unique_ptr<unsigned char[]> raw_;  // the read bytes of a charset other than UTF-8
    std::size_t pos_ = 0, len_ = 0;
    unsigned carry_[4] = {};  // UTF-16 bytes left from the last block
    std::size_t carry_n_ = 0;
    long line_ = 0;
    bool failed_ = false;
    bool started_ = false;  // the first block was read
    char eol_ = '\n';       // '\r' in a file of CR line ends
};

// Where an input has no more to give: Read::end, or Read::fatal and a "read error" at line
// when reading it failed.
inline Read end_of_input(const ByteInput& in, long line, Problem& p) {
    if (!in.failed()) return Read::end;
    p = {line, "read error"};
    return Read::fatal;
}

// Longest value kept of a property, CSV field or abook line; anything longer is refused
// (it could not fit a field of the directory anyway).
inline constexpr std::size_t value_limit = std::size_t{64} * 1024;

class ContactReader {
public:
    virtual ~ContactReader() = default;
    // The next contact into c, or a problem into p.
    virtual Read next(Contact& c, Problem& p) = 0;
};

} // namespace exchange
