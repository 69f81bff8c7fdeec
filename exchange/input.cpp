// Buffered bytes and lines of an input file, turned into UTF-8 from the charset it is in.
#include <cstring>

#include "contact.h"
#include "storedtext.h"
#include "decode.h"
#include "unicode.h"

namespace exchange {
namespace {

// What the first n bytes of a file say of its charset: a byte-order mark (how many bytes
// it takes is returned), or UTF-16's NULs in plain text where cs is UTF-8, the default.
std::size_t byte_order_mark(const unsigned char* p, std::size_t n, Charset& cs) {
    if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        cs = Charset::utf8;
        return 3;
    }
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        cs = Charset::utf16le;
        return 2;
    }
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        cs = Charset::utf16be;
        return 2;
    }
    // Reached only when there is no mark: 41 00 42 00 gives UTF-16LE and 00 41 00 42 gives
    // UTF-16BE. A charset other than UTF-8 is kept here, whereas a mark above replaces whatever cs
    // held.
    if (cs == Charset::utf8 && n >= 4 && p[1] == 0 && p[3] == 0 && p[0] != 0 && p[2] != 0) cs = Charset::utf16le;
    else if (cs == Charset::utf8 && n >= 4 && p[0] == 0 && p[2] == 0 && p[1] != 0 && p[3] != 0) cs = Charset::utf16be;
    return 0;
}

} // namespace

// Leaves cs untouched when it returns false. Plain "UTF-16" matches nothing, since the byte order
// has to be part of the name.
bool parse_charset(std::string_view name, Charset& cs) {
    const std::string n = upper(name);
    if (n == "UTF-8" || n == "UTF8") cs = Charset::utf8;
    else if (n == "WINDOWS-1252" || n == "CP1252" || n == "WINDOWS1252") cs = Charset::windows1252;
    else if (n == "ISO-8859-1" || n == "ISO8859-1" || n == "LATIN1" || n == "LATIN-1") cs = Charset::latin1;
    else if (n == "CP437" || n == "IBM437" || n == "IBM-437" || n == "437") cs = Charset::cp437;
    else if (n == "UTF-16LE" || n == "UTF16LE") cs = Charset::utf16le;
    else if (n == "UTF-16BE" || n == "UTF16BE") cs = Charset::utf16be;
    else return false;
    return true;
}

std::string_view charset_name(Charset cs) {
    switch (cs) {
    case Charset::utf8: return "UTF-8";
    case Charset::utf16le: return "UTF-16LE";
    case Charset::utf16be: return "UTF-16BE";
    case Charset::windows1252: return "Windows-1252";
    case Charset::latin1: return "ISO-8859-1";
    case Charset::cp437: return "code page 437";
    }
    return "";
}

// The buffer is sized for the worst growth in decode: one byte, or one two-byte UTF-16 unit,
// becomes at most three bytes of UTF-8. The 8 spare bytes cover what up to three carried bytes can
// add.
ByteInput::ByteInput(std::FILE* f, Charset cs) : f_(f), cs_(cs), buf_(new unsigned char[3 * block + 8]) {}

// Reads the next block: straight into the buffer for UTF-8, else into raw_ and decoded.
bool ByteInput::fill_raw() {
    if (failed_ || !f_) return false;
    const bool first = !started_;
    // The first block goes through raw_ even for UTF-8, because its opening bytes may still change
    // cs_ or have to be skipped.
    unsigned char* into = cs_ == Charset::utf8 && !first ? buf_.get() : nullptr;
    if (!into) {
        if (!raw_) raw_.reset(new unsigned char[block]);
        into = raw_.get();
    }
    std::size_t n = std::fread(into, 1, block, f_);
    pos_ = 0;
    len_ = 0;
    // End of file and a read error both give 0 bytes; only the error sets failed_, which stops
    // later reads and keeps fill from adding a replacement character.
    if (n == 0) {
        if (std::ferror(f_)) failed_ = true;
        return false;
    }
    std::size_t skip = 0;
    if (first) {
        started_ = true;
        skip = byte_order_mark(into, n, cs_);
    }
    if (cs_ == Charset::utf8) {
        if (into != buf_.get()) std::memcpy(buf_.get(), into + skip, n - skip);
        len_ = n - skip;
    } else {
        decode(into + skip, n - skip);
    }
    // Looked for in the decoded text, so that it works for UTF-16 as well. Later blocks do not
    // change eol_.
    if (first) {
        // A file of CR line ends (old Macs): no line feed in the first block, but a CR.
        const void* lf = std::memchr(buf_.get(), '\n', len_);
        if (!lf && std::memchr(buf_.get(), '\r', len_)) eol_ = '\r';
    }
    return true;
}

// Overwrites buf_ from its start and sets len_. UTF-16 units cut by a block's end wait in carry_
// and are read ahead of the next raw bytes.
void ByteInput::decode(const unsigned char* raw, std::size_t n) {
    unsigned char* p = buf_.get();
    if (cs_ == Charset::utf16le || cs_ == Charset::utf16be) {
        const bool le = cs_ == Charset::utf16le;
        std::size_t i = 0;
        auto byte = [&](std::size_t k) -> unsigned {  // k-th byte of the carried ones and raw
            return k < carry_n_ ? carry_[k] : raw[k - carry_n_];
        };
        const std::size_t total = carry_n_ + n;
        while (i + 2 <= total) {
            const unsigned a = byte(i), b = byte(i + 1);
            const char32_t u = le ? (a | (b << 8)) : ((a << 8) | b);
            if (u >= 0xD800 && u < 0xDC00) {
                if (i + 4 > total) break;  // the pair's other half comes with the next block
                const unsigned c = byte(i + 2), d = byte(i + 3);
                const char32_t v = le ? (c | (d << 8)) : ((c << 8) | d);
                if (v >= 0xDC00 && v < 0xE000) {
                    // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    p = put_utf8(p, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    i += 4;
                } else {
                    // Only the unpaired high half is consumed, so the unit after it is decoded in
                    // its own right.
                    p = put_utf8(p, 0xFFFD);
                    i += 2;
                }
                continue;
            }
            p = put_utf8(p, u >= 0xDC00 && u < 0xE000 ? 0xFFFD : u);
            i += 2;
        }
        // At most three bytes are left: a high surrogate and one odd byte. They are gathered in
        // left first because byte() still reads from carry_.
        unsigned left[4];
        std::size_t k = 0;
        for (; i < total; ++i) left[k++] = byte(i);
        carry_n_ = k;
        std::memcpy(carry_, left, sizeof left);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char b = raw[i];
            if (b < 0x80) {
                *p++ = b;
            } else if (cs_ == Charset::cp437) {
                const std::string_view s = cp437_text(b);
                std::memcpy(p, s.data(), s.size());
                p += s.size();
            } else {
                // Latin-1 bytes equal their code points: E9 is U+00E9, written as C3 A9.
                p = put_utf8(p, cs_ == Charset::windows1252 ? windows1252_unicode(b) : b);
            }
        }
    }
    len_ = static_cast<std::size_t>(p - buf_.get());
}

// Loops because a block can be read and yet decode to nothing, such as a file holding only a
// byte-order mark. At the end of input all carried bytes together become one U+FFFD, and clearing
// carry_n_ makes the next call return false.
bool ByteInput::fill() {
    for (;;) {
        if (!fill_raw()) {
            if (carry_n_ && !failed_) {  // an odd byte at the end of a UTF-16 file
                carry_n_ = 0;
                len_ = static_cast<std::size_t>(put_utf8(buf_.get(), 0xFFFD) - buf_.get());
                pos_ = 0;
                return true;
            }
            return false;
        }
        if (pos_ < len_) return true;
    }
}

// Gathers a line across as many blocks as it spans. A last line without a line end still counts,
// while "a\n" gives one line and no empty one after it.
bool ByteInput::read_line(std::string& out, std::size_t limit, bool& overlong) {
    out.clear();
    overlong = false;
    bool any = false;
    for (;;) {
        if (pos_ == len_ && !fill()) break;
        any = true;
        const unsigned char* p = buf_.get() + pos_;
        const std::size_t avail = len_ - pos_;
        const void* nl = std::memchr(p, eol_, avail);
        const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - p) : avail;
        // With limit 10 and 8 bytes held, a take of 5 keeps 2 and sets overlong. pos_ still passes
        // all 5, so the next call starts at the following line.
        const std::size_t keep = out.size() < limit ? std::min(take, limit - out.size()) : 0;
        if (keep < take) overlong = true;
        out.append(reinterpret_cast<const char*>(p), keep);
        pos_ += take;
        if (nl) {
            ++pos_;
            break;
        }
    }
    if (!any) return false;
    ++line_;
    // In an overlong line the last byte kept is merely where the cut fell, so a CR there is not
    // taken for part of the line end.
    if (!out.empty() && out.back() == '\r' && !overlong) out.pop_back();
    return true;
}

} // namespace exchange
