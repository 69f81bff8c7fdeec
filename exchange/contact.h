// What karvex-import reads from other address books: contacts of a name, a phone number and
// an address as UTF-8 text, each with the input line it came from, and the problems found on
// the way, by line. The readers of vCard, CSV and abook files all give these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace exchange {

struct Field {
    std::string text;  // UTF-8
    long line = 0;     // where it was read; 0: not given
};

struct Contact {
    Field name, phone, address;
    long line = 0;  // where the contact begins
    bool has_name = false;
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

// Bytes of an input stream through a large buffer, with the line count.
class ByteInput {
public:
    // The bytes of f; a UTF-8 byte-order mark at its start is passed over.
    explicit ByteInput(std::FILE* f) : f_(f), buf_(new unsigned char[block]) {}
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

    // Reads one line into out, without its line feed and a CR before it. Keeps at most
    // limit bytes of it (overlong is set when there were more); false at the end when no
    // byte was left. line() is then that line's number.
    bool read_line(std::string& out, std::size_t limit, bool& overlong);
    long line() const { return line_; }

    static constexpr std::size_t block = 64 * 1024;

private:
    bool fill();

    std::FILE* f_;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t pos_ = 0, len_ = 0;
    long line_ = 0;
    bool failed_ = false;
    bool started_ = false;  // the first block was read
};

// Longest value kept of a property, CSV field or abook line; anything longer is refused
// (it could not fit a field of the directory anyway).
inline constexpr std::size_t value_limit = 64 * 1024;

class ContactReader {
public:
    virtual ~ContactReader() = default;
    // The next contact into c, or a problem into p.
    virtual Read next(Contact& c, Problem& p) = 0;
};

} // namespace exchange
